function s = qvtest_poll_meets_loss()
  % Has the driver kill the server 300 ms into a poll of 5 s of the subscribed demodulator: that
  % poll hands out the samples it received, marked as lost data, and the session is not connected
  % from then on. Returns the samples. The command log records the poll as it begins, and the
  % driver counts the 300 ms from there. The log is the client's own file: logOff closes it after
  % the loss, and logOn starts another.
  log = [tempname() '.log'];
  qvDAQ('logOn', 4194304, log, 0);  % polls only
  qvtest_server(['kill-in-poll 300 ' log]);
  r = qvDAQ('poll', 5, 100);
  qvtest_check(~qvDAQ('connected'), 'not connected once the server is gone');
  qvtest_check(holds_open(log), 'the command log is open after the loss');
  qvDAQ('logOff');
  qvtest_check(~holds_open(log), 'logOff after the loss closes the command log');
  delete(log);
  qvDAQ('logOn', 1, log);
  qvtest_check(holds_open(log), 'logOn after the loss opens a command log');
  qvDAQ('logOff');
  delete(log);
  qvtest_check(isstruct(r) && isfield(r, 'dev2345'), 'the poll that met the loss hands out the samples received before');
  s = r.dev2345.demods(1).sample;
  qvtest_check(numel(s.timestamp) > 100, sprintf('about 0.3 s of samples: %d', numel(s.timestamp)));
  qvtest_check(s.time.dataloss && s.time.blockloss, 'the samples received before the loss are marked as lost data');
end

function held = holds_open(file)
  % Whether this process has the file open, as its descriptors in /proc name it.
  [status, targets] = system(sprintf('readlink /proc/%d/fd/*', getpid()));
  qvtest_check(status == 0 || ~isempty(targets), 'the process''s descriptors are listed');
  held = any(strcmp(strsplit(strtrim(targets), "\n"), canonicalize_file_name(file)));
end
