% Unloading: "clear qvDAQ" runs the exit handler, which ends the session and joins every thread the
% module started before the module is unloaded; the module then loads afresh. The driver checks in
% the debug log that Octave's own exit runs the handler again for the second session.

threads = @() numel(dir('/proc/self/task')) - 2;
qvDAQ('connected');
before = threads();

qvtest_connect();
qvDAQ('subscribe', '/dev2345/demods/0/sample');
r = qvDAQ('poll', 0.2, 100);
qvtest_check(isstruct(r), 'data arrived');
qvDAQ('setDebugLevel', 4);
running = threads();
printf("threads: %d before connecting, %d while connected\n", before, running);

% The handler's note goes to the log, not to the user's command window.
out = evalc('clear qvDAQ');
qvtest_check(isempty(out), ['clear qvDAQ printed: ' out]);
after = threads();
qvtest_check(after == before, sprintf('threads before connect %d, while connected %d, after clear %d', ...
                                      before, running, after));

% Loaded again: a new process state, not connected, and able to connect.
qvtest_check(~qvDAQ('connected'), 'not connected after reload');
qvtest_connect();
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') == 1e5, 'working after reload');
qvDAQ('subscribe', '/dev2345/demods/0/sample');
qvDAQ('poll', 0.1, 100);
% The console log at debug level shows the exit handler's note when Octave ends.
qvDAQ('setDebugLevel', 1);

disp('qvDAQ test passed: qvdaq_exit_test');
