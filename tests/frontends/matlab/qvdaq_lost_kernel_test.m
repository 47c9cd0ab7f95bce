% The driver's data server stands behind an orchestrator (--behind-orchestrator), which stays up
% when the driver kills the data server by its pid in the middle of a poll: that poll hands out
% the samples it received, flagged as lost data, connected is 0 from then on and every later poll
% fails with the lost connection's identifier, as over one data server.

qvtest_connect();
lostId = 'qvAPI:error_32780';
qvDAQ('subscribe', '/dev2345/demods/0/sample');
qvDAQ('poll', 0.2, 100);  % drop what the subscription brought so far
qvtest_poll_meets_loss();
for k = 1:3
  try
    qvDAQ('poll', 0.1, 100);
    qvtest_check(false, 'a poll after the loss succeeded');
  catch err
    qvtest_check(strcmp(err.identifier, lostId), ['every later poll fails as lost: ' err.identifier ' ' err.message]);
  end
end

disp('qvDAQ test passed: qvdaq_lost_kernel_test');
