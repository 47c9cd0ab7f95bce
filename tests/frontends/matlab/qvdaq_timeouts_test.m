% Time-outs that would wait for an undefined time or for weeks are refused at once, naming the
% argument; the session goes on. Nothing is subscribed, so a time-out that was taken would wait
% out its whole length.

qvtest_connect();

cases = {
  % value                       message's end
  -5,                           'must be 0 ms or more; -5 was given.'
  -0.5,                         'must be 0 ms or more; -0.5 was given.'
  NaN,                          'must be 0 ms or more; NaN was given.'
  -Inf,                         'must be 0 ms or more; -Inf was given.'
  Inf,                          'must be at most 4294967295 ms; Inf was given.'
  4294967296,                   'must be at most 4294967295 ms; 4294967296 was given.'
  int64(-5),                    'must be 0 ms or more; -5 was given.'
  int64(5e12),                  'must be at most 4294967295 ms; 5000000000000 was given.'
};
for k = 1:rows(cases)
  [value, ending] = cases{k, :};
  started = time();
  qvtest_expect_error(@() qvDAQ('poll', 0.5, value), ['The poll time-out ' ending], 'qvAPI:error_32799');
  qvtest_expect_error(@() qvDAQ('pollEvent', value), ['The pollEvent time-out ' ending], 'qvAPI:error_32799');
  qvtest_check(time() - started < 5, sprintf('time-out %d is refused without waiting', k));
end

% Time-outs within the range are taken, of each class qvDAQ accepts.
qvtest_expect_value(qvDAQ('poll', 0.1, uint32(10)), 'double', [0 0], 'poll with a uint32 time-out');
qvtest_expect_value(qvDAQ('poll', 0.1, int64(10)), 'double', [0 0], 'poll with an int64 time-out');
qvtest_expect_value(qvDAQ('pollEvent', 0), 'double', [0 0], 'pollEvent with no time-out');

qvtest_check(qvDAQ('connected'), 'the session goes on after the refused time-outs');
disp('qvDAQ test passed: qvdaq_timeouts_test');
