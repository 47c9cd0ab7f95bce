function s = qvtest_poll_meets_loss()
  % Has the driver kill the server 300 ms into a poll of 5 s of the subscribed demodulator: that
  % poll hands out the samples it received, marked as lost data, and the session is not connected
  % from then on. Returns the samples. The command log records the poll as it begins, and the
  % driver counts the 300 ms from there; the log ends with the session (a lost one refuses
  % logOff).
  log = [tempname() '.log'];
  qvDAQ('logOn', 4194304, log, 0);  % polls only
  qvtest_server(['kill-in-poll 300 ' log]);
  r = qvDAQ('poll', 5, 100);
  delete(log);
  qvtest_check(~qvDAQ('connected'), 'not connected once the server is gone');
  qvtest_check(isstruct(r) && isfield(r, 'dev2345'), 'the poll that met the loss hands out the samples received before');
  s = r.dev2345.demods(1).sample;
  qvtest_check(numel(s.timestamp) > 100, sprintf('about 0.3 s of samples: %d', numel(s.timestamp)));
  qvtest_check(s.time.dataloss && s.time.blockloss, 'the samples received before the loss are marked as lost data');
end
