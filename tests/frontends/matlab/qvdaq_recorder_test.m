% The recorder as a user drives it through qvDAQ: subscribe a demodulator sample, trigger on the
% rising edges of its amplitude, record three frames, read until finished, and check the frames'
% class, size and fields, their headers and that each frame holds the simulated samples around an
% edge; then a grid of two rows, and the refusal of a relative trigger node.

qvtest_connect();
clockbase = 60e6;
step = 60000;          % demodulator 0 streams 1 kSa/s
period = 250 * step;   % one pulse every 250 samples

qvDAQ('setDouble', '/dev2345/sigouts/0/amplitudes/0', 1.0);
qvDAQ('setInt', '/qv/sim/signal/period', period);
qvDAQ('setInt', '/qv/sim/signal/width', 50 * step);
qvDAQ('setDouble', '/qv/sim/signal/height', 0.5);
qvDAQ('sync');
h = qvDAQ('record');
qvtest_check(strcmp(class(h), 'uint64'), 'the handle is a uint64');
qvDAQ('set', h, 'trigger/device', 'dev2345');
qvDAQ('set', h, 'trigger/0/triggernode', '/dev2345/demods/0/sample.r');
qvDAQ('set', h, 'trigger/0/type', 1);
qvDAQ('set', h, 'trigger/0/level', 1.25);
qvDAQ('set', h, 'trigger/0/holdoff/time', 0);
qvDAQ('set', h, 'trigger/0/count', 3);
qvtest_check(qvDAQ('getDouble', h, 'trigger/0/duration') == 0.01, 'default duration of 10 ms');
qvDAQ('subscribe', h, '/dev2345/demods/0/sample');
qvDAQ('execute', h);

function frames = read_until_finished(h)
  frames = {};
  for k = 1:600
    done = qvDAQ('finished', h);
    r = qvDAQ('read', h);
    if isfield(r, 'dev2345') && isfield(r.dev2345, 'demods')
      frames = [frames, r.dev2345.demods.sample(:)'];
    end
    if done
      break;
    end
    pause(0.05);
  end
end

frames = read_until_finished(h);
qvtest_check(qvDAQ('finished', h), 'the recording finishes after three frames');
qvtest_check(qvDAQ('progress', h) == 1, 'progress is 1 when finished');
qvtest_check(numel(frames) == 3, sprintf('three frames, got %d', numel(frames)));
edges = zeros(1, 3);
for k = 1:3
  f = frames{k};
  qvtest_check(isstruct(f) && isfield(f, 'header') && isfield(f, 'timestamp') && isfield(f, 'x') && isfield(f, 'y'), ...
               'a frame has header, timestamp, x and y');
  n = numel(f.timestamp);
  qvtest_check(n >= 11 && n <= 13, sprintf('a frame of about 10 ms holds 11 to 13 samples, got %d', n));
  qvtest_expect_value(f.timestamp, 'uint64', [1 n], 'frame timestamps');
  qvtest_expect_value(f.x, 'double', [1 n], 'frame x');
  qvtest_check(bitand(f.header.flags, uint32(1)) == 1, 'a frame is finished');
  t = double(f.timestamp);
  qvtest_check(all(diff(t) == step), 'a frame holds consecutive samples');
  r = hypot(f.x, f.y);
  i = find(r >= 1.25, 1);
  qvtest_check(~isempty(i) && i >= 2 && r(i - 1) < 1.25, 'the frame holds its rising edge after the pre-trigger samples');
  edges(k) = t(i);
  qvtest_check(mod(edges(k), period) == 0, 'the edge lies on the pulse train');
end
qvtest_check(all(diff(edges) == period), 'the three frames are one pulse apart');

% Two grid rows of 16 columns, one sample per column.
qvDAQ('set', h, 'trigger/0/count', 1);
qvDAQ('set', h, 'trigger/0/duration', 0.016);
qvDAQ('set', h, 'trigger/0/grid/mode', 4);
qvDAQ('set', h, 'trigger/0/grid/cols', 16);
qvDAQ('set', h, 'trigger/0/grid/rows', 2);
qvDAQ('execute', h);
grids = read_until_finished(h);
finished = {};
for k = 1:numel(grids)
  if bitand(grids{k}.header.flags, uint32(1)) == 1
    finished{end + 1} = grids{k};
  end
end
qvtest_check(numel(finished) == 1, sprintf('one finished grid, got %d', numel(finished)));
g = finished{1};
qvtest_expect_value(g.timestamp, 'uint64', [2 16], 'grid timestamps');
qvtest_expect_value(g.x, 'double', [2 16], 'grid x');
qvtest_check(g.header.gridrows == 2 && g.header.gridcols == 16, 'grid shape in the header');
qvtest_check(abs(g.header.gridcoldelta - step / clockbase) < 1e-15, 'column spacing of one sample');
qvtest_check(all(all(diff(double(g.timestamp), 1, 2) == step)), 'each row holds consecutive samples');

% A refused set reaches the user with the next call on the module.
function set_then_get(h, path, value)
  qvDAQ('set', h, path, value);
  qvDAQ('getInt', h, 'trigger/0/type');
end
qvtest_expect_error(@() set_then_get(h, 'trigger/0/triggernode', 'dev2345/demods/0/sample.r'), ...
                    'The parameter ''trigger/0/triggernode'' must be an absolute path.');
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_recorder_test');
