function qvtest_run_to_end(h, what)
  % Executes the module and waits, at most 60 s, until it has finished with progress 1.
  qvDAQ('execute', h);
  for k = 1:1200
    if qvDAQ('finished', h)
      break;
    end
    pause(0.05);
  end
  qvtest_check(qvDAQ('finished', h), [what ': the module finishes']);
  qvtest_check(qvDAQ('progress', h) == 1, [what ': progress 1 at the end']);
end
