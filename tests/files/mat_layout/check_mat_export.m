% Checks a MAT file of the fixture tree (mat_fixture_tree.hpp) node by node, and that it loads
% equal to the same tree converted by the front end (the test MEX module qvMatFixture).
% Exits with status 1 on the first failed check.
function check_mat_export(matFile)
  try
    S = load(matFile);
    P = qvMatFixture();
    expect(isequal(sort(fieldnames(S)), sort(fieldnames(P))), 'top-level variables differ');
    % A file keeps to the rules of the MAT export and a poll to those of the front end; where the
    % two differ, check_nodes checks each side by its own rules.
    differ = {'dev1(1).string(1).value{1}', 'dev1(1).bytes{2}', 'dev1(1).asyncreply(1).command', ...
              'dev1(1).asyncreply(1).resultcode', 'dev1(1).imps(2).sample(1).flags', ...
              'dev1(1).imps(2).sample(1).trigger', 'dev1(1).nochunks', ...
              'dev1(1).fenvik(1).scope(1).vector(1).segments(1).iq'};
    for name = fieldnames(S)'
      expect_same(S.(name{1}), P.(name{1}), name{1}, differ);
    end
    check_nodes(S, true);
    check_nodes(P, false);
    disp('check_mat_export: ok');
  catch err
    fprintf(2, 'check_mat_export: %s\n', err.message);
    exit(1);
  end
end

function expect(condition, message)
  if ~condition
    error(message);
  end
end

% Saved `a` and polled `b` alike all the way down: class, size, realness, field names in order,
% values (isequaln alone takes uint8 [] for double [] and 1 + 0i for 1).
function expect_same(a, b, what, differ)
  if any(strcmp(what, differ))
    return;
  end
  expect(strcmp(class(a), class(b)), sprintf('%s: class %s saved, %s polled', what, class(a), class(b)));
  expect(isequal(size(a), size(b)), sprintf('%s: size %s saved, %s polled', what, mat2str(size(a)), mat2str(size(b))));
  if isnumeric(a)
    expect(isreal(a) == isreal(b), sprintf('%s: isreal %d saved, %d polled', what, isreal(a), isreal(b)));
  end
  if isstruct(a)
    expect(isequal(fieldnames(a), fieldnames(b)), sprintf('%s: fields %s saved, %s polled', what, ...
                                                          strjoin(fieldnames(a)', ','), strjoin(fieldnames(b)', ',')));
    for k = 1:numel(a)
      for f = fieldnames(a)'
        expect_same(a(k).(f{1}), b(k).(f{1}), sprintf('%s(%d).%s', what, k, f{1}), differ);
      end
    end
  elseif iscell(a)
    for k = 1:numel(a)
      expect_same(a{k}, b{k}, sprintf('%s{%d}', what, k), differ);
    end
  else
    expect(isequaln(a, b), sprintf('%s: values differ', what));
  end
end

function expect_array(value, cls, sz, expected, what)
  expect(strcmp(class(value), cls), sprintf('%s: class %s, expected %s', what, class(value), cls));
  expect(isequal(size(value), sz), sprintf('%s: size %s, expected %s', what, mat2str(size(value)), mat2str(sz)));
  if nargin > 3 && ~isempty(expected)
    expect(isequaln(value, expected), sprintf('%s: values %s, expected %s', what, mat2str(value), mat2str(expected)));
  end
end

function expect_fields(s, names, what)
  actual = fieldnames(s)';
  expect(isequal(actual, names), sprintf('%s: fields %s, expected %s', what, strjoin(actual, ','), strjoin(names, ',')));
end

function check_header(h, what)
  expect_fields(h, {'systemtime', 'createdtimestamp', 'changedtimestamp', 'flags', 'moduleflags', ...
                    'chunksizebytes', 'name', 'status', 'groupindex', 'color', 'activerow', 'triggernumber', ...
                    'gridrows', 'gridcols', 'gridmode', 'gridoperation', 'griddirection', 'gridrepetitions', ...
                    'gridcoldelta', 'gridcoloffset', 'gridrowdelta', 'gridrowoffset', 'bandwidth', 'center', ...
                    'nenbw'}, what);
  expect_array(h.systemtime, 'uint64', [1 1], uint64(77), [what '.systemtime']);
  expect_array(h.flags, 'uint32', [1 1], uint32(8), [what '.flags']);
  expect_array(h.gridcoldelta, 'double', [1 1], 0.5, [what '.gridcoldelta']);
  % The numeric reference of U+00E9 reaches the user as that character.
  expect(strcmp(h.name, ['run ' char([195 169])]), sprintf('%s.name: %s', what, h.name));
end

function check_time(t, what)
  expect_fields(t, {'trigger', 'dataloss', 'blockloss', 'ratechange', 'invalidtimestamp', 'mindelta'}, what);
  expect_array(t.dataloss, 'logical', [1 1], false, [what '.dataloss']);
  expect_array(t.mindelta, 'uint64', [1 1], uint64(0), [what '.mindelta']);
end

% The nodes of the fixture as a file (`saved`) or a poll shows them.
function check_nodes(S, saved)
  demodFields = {'timestamp', 'x', 'y', 'frequency', 'phase', 'bits', 'trigger', 'auxin0', 'auxin1', 'time'};
  % Chunked demodulator node: a cell per chunk; a 3 x 4 grid filled row by row.
  d = S.dev1.demods(1).sample;
  expect_array(d, 'cell', [1 2], [], 'demods(1)');
  expect_fields(d{1}, [{'header'}, demodFields], 'demods(1){1}');
  check_header(d{1}.header, 'demods(1){1}.header');
  check_time(d{1}.time, 'demods(1){1}.time');
  expect_array(d{1}.x, 'double', [3 4], reshape(0:11, 4, 3)', 'demods(1){1}.x');
  expect_array(d{1}.timestamp, 'uint64', [3 4], uint64(reshape(100:111, 4, 3)'), 'demods(1){1}.timestamp');
  expect_array(d{1}.bits, 'uint32', [3 4], uint32(reshape(0:11, 4, 3)') + uint32(2^31), 'demods(1){1}.bits');
  expect_array(d{1}.trigger, 'uint32', [3 4], uint32(3 * ones(3, 4)), 'demods(1){1}.trigger');
  % The empty chunk has an invalid header: no header field, empty arrays of the same classes.
  expect_fields(d{2}, demodFields, 'demods(1){2}');
  expect_array(d{2}.x, 'double', [0 0], [], 'demods(1){2}.x');
  expect_array(d{2}.timestamp, 'uint64', [0 0], [], 'demods(1){2}.timestamp');
  % Unchunked: the last chunk alone; a single empty chunk of a chunked node: an empty cell.
  expect_array(S.dev1.demods(2).sample.x, 'double', [1 3], [0 1 2], 'demods(2).x');
  expect_array(S.dev1.demods(3).sample, 'cell', [0 0], [], 'demods(3)');
  % Auxiliary inputs on a 2 x 3 grid, filled row by row like every grid.
  a = S.dev1.auxins.sample;
  expect_fields(a, {'header', 'timestamp', 'ch0', 'ch1', 'time'}, 'auxins');
  expect_array(a.ch0, 'double', [2 3], [0 1 2; 3 4 5], 'auxins.ch0');
  expect_array(a.ch1, 'double', [2 3], -[0 1 2; 3 4 5], 'auxins.ch1');
  expect_array(S.dev1.dios.input.bits, 'uint32', [1 2], uint32([7 8]), 'dios.bits');
  % Doubles and integers, with and without timestamps.
  expect_fields(S.dev1.double, {'timestamp', 'value'}, 'double');
  expect_array(S.dev1.double.value, 'double', [1 2], [1.5 2.5], 'double.value');
  expect_array(S.dev1.doubleplain, 'double', [1 2], [1.5 2.5], 'doubleplain');
  expect_array(S.dev1.integer.value, 'uint64', [1 2], [intmax('uint64') uint64(42)], 'integer.value');
  expect_array(S.dev1.integerplain, 'int64', [1 1], int64(-1), 'integerplain');
  expect_array(S.dev1.complex.value, 'double', [1 2], [1-2i 1-2i], 'complex.value');
  expect(iscomplex(S.dev1.complex.value), 'complex.value is not complex');
  % Texts and bytes.
  s = S.dev1.string;
  expect_array(s.timestamp, 'cell', [1 2], [], 'string.timestamp');
  expect_array(s.timestamp{2}, 'uint64', [1 1], uint64(9), 'string.timestamp{2}');
  if saved
    expect_array(s.value{1}, 'uint8', [1 0], [], 'string.value{1}');
  else
    expect_array(s.value{1}, 'uint64', [0 0], [], 'string.value{1}');
  end
  expect_array(s.value{2}, 'uint8', [1 3], uint8('abc'), 'string.value{2}');
  expect_array(S.dev1.bytes, 'cell', [1 2], [], 'bytes');
  expect_array(S.dev1.bytes{1}, 'uint8', [1 2], uint8('xy'), 'bytes{1}');
  expect_array(S.dev1.bytes{2}, 'uint8', [saved 0], [], 'bytes{2}');
  % Waves.
  p = S.dev1.pwas.wave;
  expect_fields(p, {'header', 'timestamp', 'samplecount', 'inputselect', 'oscselect', 'harmonic', 'frequency', ...
                    'type', 'mode', 'overflow', 'commensurable', 'binphase', 'x', 'y', 'countbin'}, 'pwas');
  expect_array(p.countbin, 'uint32', [1 3], uint32([1 2 3]), 'pwas.countbin');
  expect_array(p.type, 'uint8', [1 1], uint8(1), 'pwas.type');
  w = S.dev1.scopes(1).wave;
  expect_array(w, 'struct', [1 2], [], 'scopes(1)');
  expect_array(w(1).wave, 'int16', [2 3], int16([1 2 3; 10 20 30]), 'scopes(1)(1).wave interleaved');
  expect_array(w(2).wave, 'int16', [3 2], int16([1 10; 2 20; 3 30]), 'scopes(1)(2).wave blocks');
  expect_array(w(1).channelscaling, 'single', [1 4], single([1 2 3 4]), 'scopes.channelscaling');
  expect_array(w(1).channelinput, 'uint8', [1 4], uint8([2 3 0 0]), 'scopes.channelinput');
  c = S.dev1.scopes(2).wave;
  expect_fields(c, {'dt', 'scopechannel', 'triggerchannel', 'bwlimit', 'wave'}, 'scopes(2)');
  expect_array(c.scopechannel, 'uint32', [1 1], uint32(2), 'scopes(2).scopechannel');
  expect_array(c.wave, 'int16', [1 6], int16([1 2 3 10 20 30]), 'scopes(2).wave');
  % Records.
  t = S.dev1.treechange;
  expect_array(t, 'struct', [1 2], [], 'treechange');
  expect(strcmp(t(2).name, '/dev1/old'), 'treechange(2).name');
  expect_array(t(2).action, 'uint32', [1 1], uint32(3), 'treechange(2).action');
  r = S.dev1.asyncreply;
  if saved
    expect_array(r.command, 'uint32', [1 1], uint32(65535), 'asyncreply.command');
    expect_array(r.resultcode, 'uint32', [1 1], uint32(32768), 'asyncreply.resultcode');
  else
    expect_array(r.command, 'uint64', [1 1], uint64(65535), 'asyncreply.command');
    expect_array(r.resultcode, 'uint64', [1 1], uint64(32768), 'asyncreply.resultcode');
  end
  expect_array(r.tag, 'uint32', [1 1], uint32(4), 'asyncreply.tag');
  v = S.dev1.vector;
  expect_array(v, 'struct', [1 2], [], 'vector');
  expect_array(v(1).vector, 'double', [1 2], [1.25 -2.5], 'vector(1).vector');
  expect_array(v(2).vector, 'uint16', [1 3], uint16([1 40000 3]), 'vector(2).vector');
  z = S.dev1.imps(1).sample;
  expect_array(z.z, 'double', [1 2], [50-5i 50-5i], 'imps(1).z');
  expect_array(z.flags, 'uint32', [1 2], [intmax('uint32') intmax('uint32')], 'imps(1).flags');
  if saved
    expect_array(S.dev1.imps(2).sample.flags, 'uint32', [0 0], [], 'imps(2).flags');
    expect_array(S.dev1.imps(2).sample.trigger, 'uint32', [0 0], [], 'imps(2).trigger');
  else
    expect_array(S.dev1.imps(2).sample.flags, 'int32', [0 0], [], 'imps(2).flags');
    expect_array(S.dev1.imps(2).sample.trigger, 'int32', [0 0], [], 'imps(2).trigger');
  end
  expect_array(S.dev1.imps(2).sample.z, 'double', [0 0], [], 'imps(2).z');
  expect_array(S.dev1.cnts.sample.counter, 'int32', [1 3], int32([0 -1 -2]), 'cnts.counter');
  expect_array(S.dev1.triggers.sample.sampletick, 'uint64', [1 1], uint64(951), 'triggers.sampletick');
  expect_array(S.dev1.triggers.sample.sequenceindex, 'uint32', [1 1], uint32(5), 'triggers.sequenceindex');
  expect_array(S.dev1.fenvik.waveform, 'struct', [2 1], [], 'fenvik.waveform');
  expect_array(S.dev1.fenvik.waveform(2).vector, 'double', [1 2], [0.5 0.25], 'fenvik.waveform(2).vector');
  expect_array(S.dev1.fenvik.demod.oscillatorsource, 'uint16', [1 1], [], 'fenvik.demod.oscillatorsource');
  expect_array(S.dev1.fenvik.scope.inputselectaveragecount, 'uint32', [1 1], [], 'fenvik.scope');
  % A vector without a whole element: no data in a file, an empty row of its class in a poll.
  expect_array(S.dev1.fenvik.scope.vector.segments.iq, 'uint8', [~saved 0], [], 'fenvik.scope.iq');
  % A leaf without data.
  if saved
    expect_array(S.dev1.nochunks, 'uint8', [0 0], [], 'nochunks');
  else
    expect_array(S.dev1.nochunks, 'double', [0 0], [], 'nochunks');
  end
  % Module waves: the sweeper's integer signal "flags" keeps its data beside the header's flags.
  sw = S.sweep.result;
  expect_array(sw, 'cell', [1 2], [], 'sweep');
  expect_array(sw{1}, 'struct', [1 2], [], 'sweep{1}');
  names = fieldnames(sw{1})';
  expect(isequal(names([1:8 end-3:end]), {'header', 'timestamp', 'samplecount', 'flags', 'sampleformat', ...
                    'sweepmode', 'bandwidthmode', 'absz', 'count', 'flags_1', 'nexttimestamp', 'settimestamp'}), ...
         ['sweep fields: ' strjoin(names, ',')]);
  expect_array(sw{1}(2).flags_1, 'uint64', [1 3], [], 'sweep.flags_1');
  expect_array(sw{1}(1).grid, 'double', [1 3], [10 NaN NaN], 'sweep.grid');
  expect_array(S.spectrum.result.rate, 'double', [1 1], [], 'spectrum.rate');
  expect_array(S.advisor.result.y, 'double', [1 2], [5 6], 'advisor.y');
end
