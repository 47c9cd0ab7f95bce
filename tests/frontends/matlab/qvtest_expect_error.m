function qvtest_expect_error(fn, message, identifier)
  % Runs fn, which must fail with the message (after the host's "qvDAQ: " prefix) and, when given,
  % the identifier ('' for an error without one).
  try
    fn();
  catch err
    text = err.message;
    if strncmp(text, 'qvDAQ: ', 7)
      text = text(8:end);
    end
    if ~strcmp(text, message)
      error('qvtest:message', 'expected error "%s", got "%s" from %s', message, err.message, func2str(fn));
    end
    if nargin > 2 && ~strcmp(err.identifier, identifier)
      error('qvtest:identifier', 'expected identifier "%s", got "%s" from %s', identifier, err.identifier, ...
            func2str(fn));
    end
    return;
  end
  error('qvtest:noerror', 'expected error "%s" from %s', message, func2str(fn));
end
