function qvtest_check(condition, what)
  if ~condition
    error('qvtest:check', 'check failed: %s', what);
  end
end
