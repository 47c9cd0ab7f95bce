% The driver stops the data server (SIGSTOP) while its stream is subscribed and polled: its sockets
% stay open and it answers nothing, neither the stream nor the session's checks. The poll that
% finds it silent for 20 s fails with the lost connection's identifier; connected is 0 from then
% on and every later poll fails (qvtest_corrupted_stream).

limits = struct('settled', Inf, 'silent', 25, 'memory', 256 * 2^20, 'unrouted', '', 'stopAt', 2);
verdict = qvtest_corrupted_stream(qvtest_port(), limits);
qvtest_check(strcmp(verdict, 'fails'), ['the stopped server ends the stream: ' verdict]);
lost = sprintf(['QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: ' ...
                'The connection to the data server at 127.0.0.1:%d was lost. Use qvDAQ(''connect'', ...) ' ...
                'to connect again.'], qvtest_port());
qvtest_expect_error(@() qvDAQ('getDouble', '/dev2345/oscs/0/freq'), lost, 'qvAPI:error_32780');

disp('qvDAQ test passed: qvdaq_stopped_server_test');
