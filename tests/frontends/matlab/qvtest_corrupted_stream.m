function verdict = qvtest_corrupted_stream(port, limits)
  % Connects to the simulated data server at port, whose data or orchestrator link a relay
  % corrupts a few seconds in, subscribes a demodulator and polls until the stream has shown what
  % it does after the fault. Returns 'goes on' (the samples went on, every gap flagged as lost)
  % or 'fails' (a poll failed with the lost connection's identifier, connected is 0 and every
  % later poll fails too); fails itself on anything else: another error, a silent stretch longer
  % than limits.silent seconds, samples of a path never subscribed, memory that grows by more than
  % limits.memory bytes. limits.settled: seconds after the connect by which a fault has shown what
  % it does; a stream that goes on then also answers a get of limits.unrouted, a node whose device
  % has not been routed before. limits.stopAt (when given): seconds after the connect at which the
  % driver stops the data server (SIGSTOP), which then answers nothing.
  evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port));
  qvtest_check(qvDAQ('connected'), sprintf('connected to port %d', port));
  qvDAQ('subscribe', '/dev2345/demods/0/sample');
  lostId = 'qvAPI:error_32780';
  resident = residentBytes();
  t0 = tic;
  lastData = 0;
  lastTimestamp = [];
  step = [];
  verdict = '';
  afterLoss = 0;
  stopped = false;
  while isempty(verdict)
    if isfield(limits, 'stopAt') && ~stopped && toc(t0) >= limits.stopAt && lastData > 0
      qvtest_server('stop');
      stopped = true;
    end
    wasConnected = qvDAQ('connected');
    try
      % Flags 8: a message lost on the way, which no reader can tell from the messages that
      % follow, shows in the timestamps.
      r = qvDAQ('poll', 0.1, 100, 8);
    catch err
      qvtest_check(strcmp(err.identifier, lostId), ['a failed poll is a lost connection: ' err.identifier ' ' err.message]);
      qvtest_check(~qvDAQ('connected'), 'not connected once a poll failed');
      for again = 1:2
        try
          qvDAQ('poll', 0.1, 100);
          qvtest_check(false, 'a poll after the failure succeeded');
        catch later
          qvtest_check(strcmp(later.identifier, lostId), ['a later poll fails as lost: ' later.identifier]);
        end
      end
      verdict = 'fails';
      break;
    end
    t = toc(t0);
    if isstruct(r) && ~isempty(fieldnames(r))
      qvtest_check(isequal(fieldnames(r), {'dev2345'}) && isequal(fieldnames(r.dev2345), {'demods'}) && ...
                   numel(r.dev2345.demods) == 1 && isequal(fieldnames(r.dev2345.demods), {'sample'}), ...
                   'only the subscribed path comes');
      s = r.dev2345.demods(1).sample;
      ts = double([lastTimestamp; s.timestamp(:)]);
      d = diff(ts);
      if isempty(step) && numel(d) > 2
        step = median(d);
      end
      if ~isempty(step)
        % A value lost on the way leaves a gap of whole sample steps, which the poll flags.
        gap = any(d > step & mod(d, step) == 0);
        qvtest_check(~gap || s.time.dataloss, sprintf('samples missing after %.1f s are flagged as lost', t));
      end
      lastTimestamp = double(s.timestamp(end));
      lastData = t;
    end
    if ~wasConnected
      % The first poll after the loss hands out what arrived before it, flagged; the next fails.
      afterLoss = afterLoss + 1;
      qvtest_check(afterLoss == 1, 'a second poll after the loss succeeded');
      qvtest_check(~isstruct(r) || isempty(fieldnames(r)) || r.dev2345.demods(1).sample.time.dataloss, ...
                   'the poll after the loss flags what it hands out');
    end
    if t >= limits.settled && t - lastData < 1 && qvDAQ('connected')
      qvDAQ('getDouble', limits.unrouted);
      verdict = 'goes on';
    end
    qvtest_check(t - lastData < limits.silent, sprintf('silent for %.1f s while connected', t - lastData));
  end
  grown = residentBytes() - resident;
  qvtest_check(grown < limits.memory, sprintf('memory grew by %d bytes', grown));
end

function bytes = residentBytes()
  status = fileread('/proc/self/status');
  kib = regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once');
  bytes = str2double(kib{1}) * 1024;
end
