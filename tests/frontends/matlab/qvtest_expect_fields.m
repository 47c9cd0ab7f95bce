function qvtest_expect_fields(value, names, what)
  % A struct with exactly these fields in this order.
  if ~isstruct(value)
    error('qvtest:class', '%s: expected a struct, got %s', what, class(value));
  end
  actual = fieldnames(value)';
  if ~isequal(actual, names)
    error('qvtest:fields', '%s: expected fields {%s}, got {%s}', what, strjoin(names, ', '), strjoin(actual, ', '));
  end
end
