% The argument converters' refusals, with their exact texts, reached through the commands that use
% them; and what the accepted forms become on the simulated data server.

qvtest_connect();
notScalar = 'Parameter is not a scalar value.';
noDouble = 'No implicit conversion to double available.';
noInt64 = 'No implicit conversion to integer of type ''int64'' available.';
noUint32 = 'No implicit conversion to integer of type ''uint32'' available.';
notHandle = 'Parameter is not a handle (uint64).';
notPath = 'Path must be a string.';
notBytes = 'Parameter is not a byte array of type ''uint8''.';
notText = 'Failed to get string. Out of memory or not a string argument.';
notVector = 'Parameter is not a numeric (int or real) array or string.';
freq = '/dev2345/oscs/1/freq';

% toDouble: double and int64 scalars only.
qvtest_expect_error(@() qvDAQ('setDouble', freq, int32(5)), noDouble, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, single(5)), noDouble, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, true), notScalar, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, 1 + 2i), notScalar, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, [1 2]), notScalar, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, [1; 2]), notScalar, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, []), notScalar, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, sparse(1)), notScalar, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', freq, 'a'), notScalar, 'qvDAQ:badArgument');
qvDAQ('setDouble', freq, int64(40000));
qvtest_check(qvDAQ('getDouble', freq) == 40000, 'toDouble of int64');

% toComplex: complex allowed; the imaginary part is 0 for int64.
qvDAQ('setComplex', '/dev8047/sigouts/0/iqgain', 1 + 2i);
qvtest_check(qvDAQ('getComplex', '/dev8047/sigouts/0/iqgain') == 1 + 2i, 'toComplex of 1+2i');
qvDAQ('setComplex', '/dev8047/sigouts/0/iqgain', int64(3));
qvtest_check(qvDAQ('getComplex', '/dev8047/sigouts/0/iqgain') == 3, 'toComplex of int64');
qvtest_expect_error(@() qvDAQ('setComplex', '/dev8047/sigouts/0/iqgain', single(1)), noDouble, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setComplex', '/dev8047/sigouts/0/iqgain', [1 2]), notScalar, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setComplex', '/dev8047/sigouts/0/iqgain', 'a'), notScalar, 'qvDAQ:badArgument');

% toInt: doubles are truncated toward zero.
qvDAQ('setInt', '/dev2345/dios/0/output', 2.9);
qvtest_check(qvDAQ('getInt', '/dev2345/dios/0/output') == 2, 'toInt of 2.9');
qvDAQ('setInt', '/dev2345/auxouts/0/outputselect', -1.9);
qvtest_check(qvDAQ('getInt', '/dev2345/auxouts/0/outputselect') == -1, 'toInt of -1.9');
qvtest_expect_error(@() qvDAQ('setInt', '/dev2345/dios/0/output', single(1)), noInt64, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setInt', '/dev2345/dios/0/output', uint8(1)), noInt64, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setInt', '/dev2345/dios/0/output', 1i), notScalar, 'qvDAQ:badArgument');

% toUint32: double, uint32 and int64; the low 32 bits of a truncated value.
qvtest_check(qvDAQ('UINT32toFLOAT', uint32(1065353216)) == 1, 'toUint32 of uint32');
qvtest_check(qvDAQ('UINT32toFLOAT', int64(1065353216)) == 1, 'toUint32 of int64');
qvtest_check(qvDAQ('UINT32toFLOAT', 2^32 + 1065353216.7) == 1, 'toUint32 keeps the low 32 bits');
qvtest_check(isnan(qvDAQ('UINT32toFLOAT', -1)), 'toUint32 of -1 is 4294967295');
qvtest_expect_error(@() qvDAQ('UINT32toFLOAT', int8(7)), noUint32, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('UINT32toFLOAT', [1 2]), noUint32, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('UINT32toFLOAT', true), noUint32, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('pollEvent', 'a'), noUint32, 'qvDAQ:badArgument');

% toHandle: a real 1 x 1 uint64 only.
qvtest_expect_error(@() qvDAQ('execute', 5), notHandle, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('execute', int64(5)), notHandle, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('progress', uint64([1 2])), notHandle, 'qvDAQ:badArgument');

% toPath: a char array with one row.
qvtest_expect_error(@() qvDAQ('getDouble', ['ab'; 'cd']), notPath, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('getDouble', ''), notPath, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('getDouble', 5), notPath, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('getTimeBase', uint64(5)), notPath, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setDouble', uint64(5), 1), notPath, 'qvDAQ:badArgument');

% toByte: a 1 x N uint8 row.
qvtest_expect_error(@() qvDAQ('setByte', '/dev2345/system/fwlog', uint8([1; 2; 3])), notBytes, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setByte', '/dev2345/system/fwlog', [1 2 3]), notBytes, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setByte', '/dev2345/system/fwlog', int8([1 2 3])), notBytes, 'qvDAQ:badArgument');

% toString: char arrays.
qvtest_expect_error(@() qvDAQ('connectDevice', 5, '1GbE'), notText, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setString', '/dev8047/awgs/0/sequencer/program', 5), notText, 'qvDAQ:badArgument');
% One row of characters, or none: the host reads a char matrix column by column, ['ab'; 'cd'] as
% 'acbd', so every text argument and parameter refuses one, and nothing is set.
notRow = 'Text must be one row of characters, not a char matrix.';
program = '/dev8047/awgs/0/sequencer/program';
qvDAQ('setString', program, 'kept');
h = qvDAQ('dataAcquisitionModule');
name = qvDAQ('getString', h, 'save/filename');
matrices = {['ab'; 'cd'], ['a'; 'b'], cat(3, 'ab', 'cd')};
for k = 1:numel(matrices)
  matrix = matrices{k};
  qvtest_expect_error(@() qvDAQ('setString', program, matrix), notRow, 'qvDAQ:badArgument');
  qvtest_expect_error(@() qvDAQ('set', {program, matrix}), notRow, 'qvDAQ:badArgument');
  qvtest_expect_error(@() qvDAQ('setVector', program, matrix), notRow, 'qvDAQ:badArgument');
  qvtest_expect_error(@() qvDAQ('set', h, 'save/filename', matrix), notRow, 'qvDAQ:badArgument');
  qvtest_expect_error(@() qvDAQ('connectDevice', matrix, '1GbE'), notRow, 'qvDAQ:badArgument');
  qvtest_expect_error(@() qvDAQ('connect', matrix, qvtest_port()), [notRow(1:end-1) ...
                      ': the host (argument 2 of qvDAQ(''connect'', ...)).'], 'qvDAQ:badArgument');
end
qvtest_check(strcmp(qvDAQ('getString', program), 'kept'), 'a refused char matrix leaves the node');
qvtest_check(strcmp(qvDAQ('getString', h, 'save/filename'), name), 'a refused char matrix leaves the parameter');
qvDAQ('clear', h);
qvDAQ('setString', program, '');
qvtest_check(isempty(qvDAQ('getString', program)), 'an empty text is one row of none');

% matlabToQVVector: the element types, without copying real data.
wave = '/dev8047/awgs/1/waveform/waves/2';
qvtest_expect_error(@() qvDAQ('setVector', wave, true(1, 2)), notVector, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setVector', wave, {1, 2}), notVector, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setVector', wave, struct('a', 1)), notVector, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setVector', wave, sparse([1 2])), 'Unsupported data type for vector set command.', 'qvDAQ:badArgument');
% Conversion order: the value before the path.
qvtest_expect_error(@() qvDAQ('setVector', 5, true), notVector, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('setByte', 5, [1 2]), notBytes, 'qvDAQ:badArgument');
vectors = {int16([1 -1]), 'uint16', uint16([1 65535]);
           'abc', 'char', 'abc';
           [1+2i 3+4i], 'double', [1+2i 3+4i];
           single([1.5 -2]), 'single', single([1.5 -2]);
           int8([-1 2]), 'uint8', uint8([255 2]);
           [1 2; 3 4], 'double', [1 3 2 4];
           uint64(7), 'uint64', uint64(7)};
for k = 1:size(vectors, 1)
  qvDAQ('setVector', wave, vectors{k, 1});
  back = qvDAQ('get', wave);
  v = back.dev8047.awgs(2).waveform.waves(3).value.vector;
  if ~(strcmp(class(v), vectors{k, 2}) && isequal(v, vectors{k, 3}))
    disp(v);
    error('qvtest:vector', 'vector %d came back as %s', k, class(v));
  end
end

disp('qvDAQ test passed: qvdaq_converters_test');
