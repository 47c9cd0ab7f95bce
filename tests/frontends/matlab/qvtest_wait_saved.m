function qvtest_wait_saved(h, what)
  % Waits, at most 30 s, until 'save/save' of the module reads 0 again. A failed save is reported
  % by the calls after it: its error leaves here. The failure reaches the module before the 0 does,
  % but the call that reads the 0 may have looked for failures just before: one more call.
  for k = 1:600
    if qvDAQ('getInt', h, 'save/save') == 0
      qvDAQ('getInt', h, 'save/save');
      return;
    end
    pause(0.05);
  end
  error('qvtest:saving', '%s: the save did not end within 30 s', what);
end
