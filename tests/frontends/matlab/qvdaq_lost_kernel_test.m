% The driver's data server stands behind an orchestrator (--behind-orchestrator), which stays up
% when the driver kills the data server by its pid in the middle of a poll: that poll hands out
% the samples it received, flagged as lost data, connected is 0 from then on and every later poll
% fails with the lost connection's identifier, as over one data server.

qvtest_connect();
lostId = 'qvAPI:error_32780';
qvDAQ('subscribe', '/dev2345/demods/0/sample');
qvDAQ('poll', 0.2, 100);  % drop what the subscription brought so far
qvtest_server('kill-after 300');
r = qvDAQ('poll', 5, 100);
qvtest_check(~qvDAQ('connected'), 'not connected once the data server is gone');
qvtest_check(isstruct(r) && isfield(r, 'dev2345'), 'the poll that met the loss hands out the samples received before');
s = r.dev2345.demods(1).sample;
qvtest_check(numel(s.timestamp) > 100, sprintf('about 0.3 s of samples: %d', numel(s.timestamp)));
qvtest_check(s.time.dataloss, 'the samples received before the loss are marked as lost data');
for k = 1:3
  try
    qvDAQ('poll', 0.1, 100);
    qvtest_check(false, 'a poll after the loss succeeded');
  catch err
    qvtest_check(strcmp(err.identifier, lostId), ['every later poll fails as lost: ' err.identifier ' ' err.message]);
  end
end

disp('qvDAQ test passed: qvdaq_lost_kernel_test');
