% The quantum analyser module as a user drives it through qvDAQ: a readout result subscribed, a new
% measurement written into the simulated result node, the rotation changed, and the history read
% back as a cell array of measurements whose records hold the corrected complex vectors.

1;  % a script file: the function below belongs to it

function v = newest_record(r)
  % The vector of the newest record in a read, or [] when the read holds no result.
  v = [];
  if ~isfield(r, 'dev8047')
    return;
  end
  w = r.dev8047.qas.result.data.wave;
  qvtest_check(iscell(w), 'the history comes as a cell array');
  records = w{end};
  v = records(end).vector;
end

function r = read_until(h, expected)
  % Reads until the newest record equals the expected vector (up to 60 s).
  deadline = time() + 60;
  while true
    r = qvDAQ('read', h);
    v = newest_record(r);
    if isequal(size(v), size(expected)) && max(abs(v - expected)) < 1e-12
      return;
    end
    qvtest_check(time() < deadline, sprintf('the record %s arrived in time', mat2str(expected)));
    pause(0.05);
  end
end

qvtest_connect();
h = qvDAQ('quantumAnalyzerModule');
path = '/dev8047/qas/0/result/data/0/wave';
qvDAQ('subscribe', h, path);
qvDAQ('execute', h);

measured = [2+1i, -1-0.5i, 0];
qvDAQ('setVector', path, measured);
r = read_until(h, measured);
qvtest_expect_value(qvDAQ('getDouble', h, 'scalingi'), 'double', [1 1], 'the I scaling');
qvtest_check(qvDAQ('getInt', h, 'historylength') == 10, 'the history length default');
w = r.dev8047.qas.result.data.wave;
qvtest_check(iscell(w) && numel(w) >= 1, 'one history entry per measurement');
record = w{end}(end);
qvtest_expect_fields(record, {'header', 'timestamp', 'flags', 'vector'}, 'a record');
qvtest_expect_value(record.vector, 'double', [1 3], 'the corrected vector');
qvtest_check(iscomplex(record.vector), 'complex readout values');
qvtest_check(isstruct(record.header) && isfield(record.header, 'flags'), 'the entry header');
qvtest_check(bitand(record.header.flags, uint32(1)) == 0, 'the open measurement is not finished');

% A rotation by 90 degrees multiplies by i, shifts and scalings follow.
qvDAQ('set', h, 'rotation', 90);
read_until(h, 1i * measured);
qvDAQ('set', h, 'shifti', 1);
qvDAQ('set', h, 'scalingq', 2);
turned = 1i * (measured + 1);
read_until(h, real(turned) + 2i * imag(turned));

% After finish a read takes every result; the next read has none.
qvDAQ('finish', h);
r = qvDAQ('read', h);
qvtest_check(~isempty(newest_record(r)), 'the read after finish holds the results');
r = qvDAQ('read', h);
qvtest_check(isempty(newest_record(r)), 'nothing is left after that read');
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_quantum_analyzer_test');
