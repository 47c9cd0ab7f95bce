function qvtest_expect_value(value, cls, sz, what)
  % The value's class and size.
  if ~strcmp(class(value), cls)
    error('qvtest:class', '%s: expected class %s, got %s', what, cls, class(value));
  end
  if ~isequal(size(value), sz)
    error('qvtest:size', '%s: expected size %s, got %s', what, mat2str(sz), mat2str(size(value)));
  end
end
