% The driver's server breaks a link 3 s after it was made (--data-fault, or over Cap'n Proto
% --orchestrator-fault for the broker's link to the orchestrator): the poll that meets the break
% hands out what arrived before it, flagged as lost data; connected is 0 from then on, and every
% later poll fails with the lost connection's identifier, never an empty success
% (qvtest_corrupted_stream).

% A frozen link is ended once it has not answered for the time limit of its check (20 s).
limits = struct('settled', Inf, 'silent', 25, 'memory', 256 * 2^20, 'unrouted', '');
verdict = qvtest_corrupted_stream(qvtest_port(), limits);
qvtest_check(strcmp(verdict, 'fails'), ['the broken link ends the stream: ' verdict]);

disp('qvDAQ test passed: qvdaq_data_link_test');
