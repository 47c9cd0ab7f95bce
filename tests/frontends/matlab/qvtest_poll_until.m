function r = qvtest_poll_until(done, duration, timeout, varargin)
% Polls for `duration` seconds at a time (with the poll flags, when given) until done(result)
% holds, at most 100 polls, and returns the last result: the start or the end of a stream may take
% longer than one short poll under load (through the broker, two hops), and a condition that never
% holds still fails the caller's check.
  r = qvDAQ('poll', duration, timeout, varargin{:});
  for k = 1:100
    if done(r)
      return;
    end
    r = qvDAQ('poll', duration, timeout, varargin{:});
  end
end
