% The data acquisition module as a user drives it through qvDAQ: subscribe a demodulator signal,
% set a continuous acquisition of two rows, execute, read until finished, and check the grid's
% class, size and fields and that its cells hold the simulated samples at their timestamps.

qvtest_connect();
clockbase = 60e6;
step = 60000;  % demodulator 0 streams 1 kSa/s

qvDAQ('setDouble', '/dev2345/sigouts/0/amplitudes/0', 0.5);
qvDAQ('sync');
h = qvDAQ('dataAcquisitionModule');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'type', 0);
qvDAQ('set', h, 'grid/cols', 16);
qvDAQ('set', h, 'grid/rows', 2);
qvDAQ('subscribe', h, '/dev2345/demods/0/sample.r');
qvDAQ('execute', h);
grids = {};
for k = 1:600
  done = qvDAQ('finished', h);
  r = qvDAQ('read', h);
  if isfield(r, 'dev2345')
    grids{end + 1} = r.dev2345;
  end
  if done
    break;
  end
  pause(0.05);
end
qvtest_check(qvDAQ('finished', h), 'the acquisition finishes after one grid');
qvtest_check(qvDAQ('progress', h) == 1, 'progress is 1 when finished');
qvtest_check(~isempty(grids), 'a read returned the grid');
g = grids{end};
qvtest_expect_fields(g, {'demods'}, 'read dev2345');
qvtest_expect_fields(g.demods, {'sample_r'}, 'read demods');
qvtest_check(iscell(g.demods.sample_r) && numel(g.demods.sample_r) == 1, 'one grid chunk');
c = g.demods.sample_r{1};
qvtest_expect_fields(c, {'header', 'timestamp', 'value'}, 'grid chunk');
qvtest_expect_value(c.timestamp, 'uint64', [2 16], 'grid timestamps');
qvtest_expect_value(c.value, 'double', [2 16], 'grid values');
qvtest_check(c.header.gridrows == 2 && c.header.gridcols == 16, 'grid shape in the header');
qvtest_check(bitand(c.header.flags, uint32(1)) == 1, 'the grid is finished');
qvtest_check(abs(c.header.gridcoldelta - step / clockbase) < 1e-15, 'column spacing of one sample');
% Two continuous rows: 32 samples, one step apart, each the demodulator amplitude.
t = sort(double(c.timestamp(:)));
qvtest_check(all(diff(t) == step) && all(mod(t, step) == 0), 'cells on consecutive samples');
qvtest_check(max(abs(c.value(:) - 0.5)) < 1e-12, 'cells hold the demodulator amplitude');
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_daq_module_test');
