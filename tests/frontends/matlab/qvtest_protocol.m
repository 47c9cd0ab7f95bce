function protocol = qvtest_protocol()
  % The only protocol the simulated data server speaks in this run: 'binmsg', or 'capnp' when the
  % connect reaches it through the automatic connection's fallback to the broker.
  protocol = getenv('QVDAQ_TEST_PROTOCOL');
  if isempty(protocol)
    protocol = 'binmsg';
  end
end
