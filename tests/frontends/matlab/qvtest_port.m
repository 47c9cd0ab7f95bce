function port = qvtest_port()
  % The port of the simulated data server that the test driver started.
  port = str2double(getenv('QVDAQ_TEST_PORT'));
  if isnan(port)
    error('qvtest:port', 'QVDAQ_TEST_PORT is not set');
  end
end
