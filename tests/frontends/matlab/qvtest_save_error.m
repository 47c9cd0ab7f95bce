function [message, identifier] = qvtest_save_error(h, name, what)
  % Saves the module's results as name and returns the save's own error (after the host's
  % "qvDAQ: " prefix) and its identifier; fails when the save returns without one, or when a later
  % call reports the failure again.
  try
    qvDAQ('save', h, name);
  catch err
    message = err.message;
    identifier = err.identifier;
    if strncmp(message, 'qvDAQ: ', 7)
      message = message(8:end);
    end
    qvDAQ('getInt', h, 'save/save');
    return;
  end
  error('qvtest:noerror', '%s: the save returned without an error', what);
end
