% The driver (scripts/stream_corrupter.py) started one simulated server per case, each with a relay
% that corrupts one message of its data or orchestrator link at a place its seed chooses, and names
% them in QVDAQ_TEST_CORRUPTED: "port link seed settled" per line. Each case must end in one of
% the two outcomes the help gives for a stream that breaks (qvtest_corrupted_stream); the verdict
% lines are for the driver.
limits = struct('silent', str2double(getenv('QVDAQ_TEST_SILENT')), 'memory', 256 * 2^20, ...
                'unrouted', getenv('QVDAQ_TEST_UNROUTED'));
cases = strsplit(strtrim(getenv('QVDAQ_TEST_CORRUPTED')), "\n");
for k = 1:numel(cases)
  c = strsplit(strtrim(cases{k}));
  limits.settled = str2double(c{4});
  try
    verdict = qvtest_corrupted_stream(str2double(c{1}), limits);
  catch err
    verdict = ['FAILED ' err.message];
  end
  printf('case %s %s: %s\n', c{3}, c{2}, verdict);
  clear qvDAQ
end
disp('qvDAQ test passed: qvdaq_stream_corrupter_test');
