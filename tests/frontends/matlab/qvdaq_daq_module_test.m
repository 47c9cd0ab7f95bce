% The data acquisition module as a user drives it through qvDAQ: subscribe a demodulator signal,
% set a continuous acquisition of two rows, execute, read until finished, and check the grid's
% class, size and fields, that element (r, k) is grid row r, column k, and that its cells hold the
% simulated samples at their timestamps. Then the exact grid mode on a fast demodulator.

qvtest_connect();
clockbase = 60e6;
step = 60000;  % demodulator 0 streams 1 kSa/s

qvDAQ('setDouble', '/dev2345/sigouts/0/amplitudes/0', 0.5);
qvDAQ('sync');
h = qvtest_continuous_daq(16, 2, 1);
grids = qvtest_read_grids(h, 'dev2345');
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
% Two continuous rows: 32 samples, one step apart, each the demodulator amplitude. Element (r, k)
% is grid row r, column k: each row runs along its columns and row 2 takes up where row 1 ends.
t = double(c.timestamp);
qvtest_check(all(all(diff(t, 1, 2) == step)) && all(mod(t(:), step) == 0), 'each row holds consecutive samples');
qvtest_check(t(2, 1) == t(1, 16) + step, 'row 2 continues row 1');
qvtest_check(max(abs(c.value(:) - 0.5)) < 1e-12, 'cells hold the demodulator amplitude');
qvDAQ('clear', h);

% A demodulator the device does not have is refused by the module, naming the path.
h = qvDAQ('dataAcquisitionModule');
qvtest_expect_error(@() qvDAQ('subscribe', h, '/dev2345/demods/7/sample.r'), ...
                    ['Cannot subscribe /dev2345/demods/7/sample: it names channel 7, but the device has 4 ' ...
                     'under /dev2345/demods/ (0 to 3).'], 'qvAPI:error_32799');
qvDAQ('clear', h);

% Exact grid mode, the default, at 15 kSa/s on 1000 columns: each column is a sample, 4000 ticks
% from the next, and the header flags the row as a copy of the samples (0x400).
step = 4000;
qvDAQ('setDouble', '/dev2345/demods/0/rate', clockbase / step);
qvDAQ('sync');
h = qvDAQ('dataAcquisitionModule');
qvDAQ('set', h, 'device', 'dev2345');
qvtest_check(qvDAQ('getInt', h, 'grid/mode') == 4, 'exact grid mode by default');
qvDAQ('set', h, 'type', 0);
qvDAQ('set', h, 'grid/cols', 1000);
qvDAQ('subscribe', h, '/dev2345/demods/0/sample.r');
qvDAQ('execute', h);
grids = qvtest_read_grids(h, 'dev2345');
qvtest_check(qvDAQ('finished', h) && ~isempty(grids), 'the exact-mode acquisition finishes with a grid');
c = grids{end}.demods.sample_r{end};
qvtest_check(bitand(c.header.flags, uint32(1)) == 1, 'the exact-mode grid is finished');
qvtest_check(abs(c.header.gridcoldelta - step / clockbase) < 1e-15, 'exact mode: columns of one sample, 4000 ticks');
qvtest_check(bitand(c.header.flags, uint32(1024)) == 1024, 'exact mode: the row is flagged as a copy');
t = double(c.timestamp);
qvtest_check(numel(t) == 1000 && all(diff(t) == step) && all(mod(t, step) == 0), 'exact mode: each column a sample');
qvtest_check(max(abs(c.value(:) - 0.5)) < 1e-12, 'exact mode: cells hold the demodulator amplitude');
qvDAQ('clear', h);

% Samples the stream leaves out reach the grids as NaN cells: the read that returns such grids
% warns, naming them, since a grid of doubles carries no loss flags of its own in MATLAB. Rows begin
% at the module's first buffer switch, a second after the execute: the samples are left out once the
% first grid is done, at most 30 s later. The simulated server leaves samples out of its
% binary-message streams only.
if strcmp(qvtest_protocol(), 'binmsg')
  qvDAQ('setDouble', '/dev2345/demods/0/rate', clockbase / 60000);
  qvDAQ('sync');
  h = qvtest_continuous_daq(50, 2, 12);
  for k = 1:600
    if qvDAQ('progress', h) > 0
      break;
    end
    pause(0.05);
  end
  qvtest_check(qvDAQ('progress', h) > 0, 'the first grid of the continuous acquisition is done');
  qvDAQ('setInt', '/qv/sim/faults/losesamples', 20);
  lastwarn('');
  grids = qvtest_read_grids(h, 'dev2345');
  [text, id] = lastwarn();
  cells = cellfun(@(g) g.demods.sample_r, grids, 'UniformOutput', false);
  cells = [cells{:}];
  finished = cells(cellfun(@(c) bitand(c.header.flags, uint32(1)) == 1, cells));
  gaps = sum(cellfun(@(c) any(isnan(c.value(:))), finished));
  qvtest_check(numel(finished) == 12 && gaps >= 1, sprintf('the samples left out leave NaN cells: %d of %d grids', ...
               gaps, numel(finished)));
  qvtest_check(strcmp(id, 'qvAPI:warning_data_loss') && ~isempty(strfind(text, '/dev2345/demods/0/sample.r')), ...
               ['the read warns of the lost data: ' id ' ' text]);
  qvDAQ('clear', h);
end

disp('qvDAQ test passed: qvdaq_daq_module_test');
