% Quitting: Octave ends, without "clear qvDAQ", after the first poll of a first load. The module's
% state then goes at the process's exit, and its end still shuts the log down: the driver checks
% that Octave exits cleanly, which it did not when the poll was the first to make the log's core.

qvDAQ('connect', '127.0.0.1', qvtest_port(), 6);
qvDAQ('subscribe', '/dev2345/demods/0/sample');
r = qvDAQ('poll', 0.2, 100, 1);
qvtest_check(isstruct(r), 'data arrived');

disp('qvDAQ test passed: qvdaq_quit_test');
