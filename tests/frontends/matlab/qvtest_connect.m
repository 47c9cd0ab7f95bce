function qvtest_connect()
  % Connects the process-wide session to the simulated data server with API level 6.
  evalc('qvDAQ(''connect'', ''127.0.0.1'', qvtest_port(), 6)');
  qvtest_check(qvDAQ('connected'), 'connected to the simulated data server');
end
