function port = qvtest_port(which)
  % The port of the simulated data server that the test driver started; qvtest_port('second') the
  % port of the second server, started with --second-protocol.
  name = 'QVDAQ_TEST_PORT';
  if nargin > 0 && strcmp(which, 'second')
    name = 'QVDAQ_TEST_SECOND_PORT';
  end
  port = str2double(getenv(name));
  if isnan(port)
    error('qvtest:port', '%s is not set', name);
  end
end
