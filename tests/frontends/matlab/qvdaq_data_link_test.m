% The driver's server breaks the data connection 3 s after it was made (--data-fault): polls
% hand out what arrived before, then fail with the lost connection's identifier instead of
% returning nothing for as long as they are tried; whatever comes after the failure is marked as
% lost data.

qvtest_connect();
demod = '/dev2345/demods/0/sample';
qvDAQ('subscribe', demod);
fault = 'broken data link';
samples = 0;
failed = false;
t0 = tic;
% A frozen link is ended once it has not answered for the time limit of a call (20 s).
while ~failed && toc(t0) < 60
  try
    r = qvDAQ('poll', 0.1, 100);
    if isstruct(r) && isfield(r, 'dev2345')
      samples = samples + numel(r.dev2345.demods(1).sample.timestamp);
    end
  catch err
    failed = true;
    qvtest_check(strcmp(err.identifier, 'qvAPI:error_32780'), ...
                 sprintf('%s: the poll fails as a lost connection: %s %s', fault, err.identifier, err.message));
  end
end
qvtest_check(failed, sprintf('%s: a poll failed within 60 s', fault));
qvtest_check(samples > 0, sprintf('%s: what arrived before the fault was handed out', fault));
% Samples handed out after the failure belong to the broken stream.
try
  r = qvDAQ('poll', 0.1, 100);
  if isstruct(r) && isfield(r, 'dev2345')
    qvtest_check(r.dev2345.demods(1).sample.time.dataloss, sprintf('%s: late samples are marked as lost', fault));
  end
catch err
  qvtest_check(strcmp(err.identifier, 'qvAPI:error_32780'), [fault ': ' err.identifier]);
end

disp('qvDAQ test passed: qvdaq_data_link_test');
