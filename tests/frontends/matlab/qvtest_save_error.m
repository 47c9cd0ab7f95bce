function [message, identifier] = qvtest_save_error(h, what)
  % The error of the module's failed save (after the host's "qvDAQ: " prefix) and its identifier;
  % fails when the save ends without one. Returns once 'save/save' reads 0: the failure reaches
  % the owner before the module's next step returns the flag to 0.
  try
    qvtest_wait_saved(h, what);
  catch err
    if strcmp(err.identifier, 'qvtest:saving')
      rethrow(err);
    end
    message = err.message;
    identifier = err.identifier;
    if strncmp(message, 'qvDAQ: ', 7)
      message = message(8:end);
    end
    qvtest_wait_saved(h, what);
    return;
  end
  error('qvtest:noerror', '%s: the save ended without an error', what);
end
