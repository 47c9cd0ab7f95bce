function down = qvtest_save_flag_down(h)
  % Whether 'save/save' of the module reads 0 within 10 s: the module's step after the end of its
  % last save puts it back, a moment after the save has returned.
  for k = 1:200
    down = qvDAQ('getInt', h, 'save/save') == 0;
    if down
      return;
    end
    pause(0.05);
  end
end
