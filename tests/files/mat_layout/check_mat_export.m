% Checks a MAT file of the fixture tree (mat_fixture_tree.hpp) node by node, and that it loads
% equal to the same tree converted by the front end (the test MEX module qvMatFixture).
% Exits with status 1 on the first failed check.
function check_mat_export(matFile)
  try
    S = load(matFile);
    P = qvMatFixture();
    expect(isequal(sort(fieldnames(S)), sort(fieldnames(P))), 'top-level variables differ');
    % A file keeps to the rules of the MAT export and a poll to those of the front end; where the
    % two differ, check_nodes checks each side by its own rules. Fields that only one side has
    % (expect_same) are checked there too.
    differ = {'dev1(1).string(1).value{1}', 'dev1(1).bytes{2}', 'dev1(1).asyncreply(1).command', ...
              'dev1(1).asyncreply(1).resultcode', 'dev1(1).imps(2).sample(1).flags', 'dev1(1).nochunks', ...
              'dev1(1).fenvik(1).scope(1).vector(1).segments(1).iq', 'dev1(1).integer(1).value', ...
              'dev1(1).doubleplain', 'dev1(1).integerplain', 'dev1(1).vector', ...
              'dev1(1).scopes(2).wave(1).scopechannel', 'dev1(1).scopes(2).wave(1).triggerchannel', ...
              'dev1(1).scopes(2).wave(1).bwlimit'};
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
% values (isequaln alone takes uint8 [] for double [] and 1 + 0i for 1). A file writes the header
% field moduleFlags where a poll shows moduleflags; a header, the trigger bits of demodulator and
% impedance samples and the channel offsets of scope shots may be on one side only.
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
    savedNames = fieldnames(a)';
    names = strrep(savedNames, 'moduleFlags', 'moduleflags');
    polledNames = fieldnames(b)';
    oneSide = setxor(names, polledNames);
    expect(all(ismember(oneSide, {'header', 'trigger', 'channeloffset'})) && ...
           isequal(names(ismember(names, polledNames)), polledNames(ismember(polledNames, names))), ...
           sprintf('%s: fields %s saved, %s polled', what, strjoin(savedNames, ','), strjoin(polledNames, ',')));
    for k = 1:numel(a)
      for f = find(ismember(names, polledNames))
        expect_same(a(k).(savedNames{f}), b(k).(names{f}), sprintf('%s(%d).%s', what, k, names{f}), differ);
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

function check_header(h, what, saved)
  if saved
    moduleFlags = 'moduleFlags';
  else
    moduleFlags = 'moduleflags';
  end
  expect_fields(h, {'systemtime', 'createdtimestamp', 'changedtimestamp', 'flags', moduleFlags, ...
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
  % A file leaves out the trigger bits of demodulator samples.
  if saved
    demodFields = {'header', 'timestamp', 'x', 'y', 'frequency', 'phase', 'bits', 'auxin0', 'auxin1', 'time'};
  else
    demodFields = {'header', 'timestamp', 'x', 'y', 'frequency', 'phase', 'bits', 'trigger', 'auxin0', 'auxin1', 'time'};
  end
  % Chunked demodulator node: a cell per chunk; a 3 x 4 grid filled row by row.
  d = S.dev1.demods(1).sample;
  expect_array(d, 'cell', [1 2], [], 'demods(1)');
  expect_fields(d{1}, demodFields, 'demods(1){1}');
  check_header(d{1}.header, 'demods(1){1}.header', saved);
  check_time(d{1}.time, 'demods(1){1}.time');
  expect_array(d{1}.x, 'double', [3 4], reshape(0:11, 4, 3)', 'demods(1){1}.x');
  expect_array(d{1}.timestamp, 'uint64', [3 4], uint64(reshape(100:111, 4, 3)'), 'demods(1){1}.timestamp');
  expect_array(d{1}.bits, 'uint32', [3 4], uint32(reshape(0:11, 4, 3)') + uint32(2^31), 'demods(1){1}.bits');
  if ~saved
    expect_array(d{1}.trigger, 'uint32', [3 4], uint32(3 * ones(3, 4)), 'demods(1){1}.trigger');
  end
  % The empty chunk has an invalid header: a file writes it all the same, a poll leaves it out;
  % empty arrays of the same classes.
  expect_fields(d{2}, demodFields(saved | ~strcmp(demodFields, 'header')), 'demods(1){2}');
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
  % Doubles and integers, with and without timestamps: a file holds both as structs behind their
  % header, valid or not, and the integers as int64.
  if saved
    expect_fields(S.dev1.double, {'header', 'timestamp', 'value'}, 'double');
    expect_fields(S.dev1.doubleplain, {'header', 'timestamp', 'value'}, 'doubleplain');
    expect_array(S.dev1.doubleplain.value, 'double', [1 2], [1.5 2.5], 'doubleplain.value');
    expect_array(S.dev1.doubleplain.timestamp, 'uint64', [1 2], uint64([5 6]), 'doubleplain.timestamp');
    expect_array(S.dev1.integer.value, 'int64', [1 2], int64([-1 42]), 'integer.value');
    expect_array(S.dev1.integerplain.value, 'int64', [1 1], int64(-1), 'integerplain.value');
  else
    expect_fields(S.dev1.double, {'timestamp', 'value'}, 'double');
    expect_array(S.dev1.doubleplain, 'double', [1 2], [1.5 2.5], 'doubleplain');
    expect_array(S.dev1.integer.value, 'uint64', [1 2], [intmax('uint64') uint64(42)], 'integer.value');
    expect_array(S.dev1.integerplain, 'int64', [1 1], int64(-1), 'integerplain');
  end
  expect_array(S.dev1.double.value, 'double', [1 2], [1.5 2.5], 'double.value');
  expect_array(S.dev1.complex.value, 'double', [1 2], [1-2i 1-2i], 'complex.value');
  expect(iscomplex(S.dev1.complex.value), 'complex.value is not complex');
  % Texts and bytes; a file writes no header for texts.
  s = S.dev1.string;
  expect_fields(s, [repmat({'header'}, 1, ~saved), {'timestamp', 'value'}], 'string');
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
  % Waves; a file writes a header for scope shots and sweeps alone.
  pollHeader = repmat({'header'}, 1, ~saved);
  p = S.dev1.pwas.wave;
  expect_fields(p, [pollHeader, {'timestamp', 'samplecount', 'inputselect', 'oscselect', 'harmonic', 'frequency', ...
                    'type', 'mode', 'overflow', 'commensurable', 'binphase', 'x', 'y', 'countbin'}], 'pwas');
  expect_array(p.countbin, 'uint32', [1 3], uint32([1 2 3]), 'pwas.countbin');
  expect_array(p.type, 'uint8', [1 1], uint8(1), 'pwas.type');
  w = S.dev1.scopes(1).wave;
  expect_array(w, 'struct', [1 2], [], 'scopes(1)');
  % A file leaves out the channel offsets.
  expect_fields(w, [{'header', 'wave', 'timestamp', 'triggertimestamp', 'dt', 'channelenable', 'channelinput', ...
                     'triggerenable', 'triggerinput', 'channelbwlimit', 'channelmath', 'channelscaling'}, ...
                    repmat({'channeloffset'}, 1, ~saved), ...
                    {'sequencenumber', 'segmentnumber', 'blocknumber', 'totalsamples', 'datatransfermode', ...
                     'blockmarker', 'flags', 'sampleformat'}], 'scopes(1)');
  check_header(w(2).header, 'scopes(1)(2).header', saved);
  expect_array(w(1).wave, 'int16', [2 3], int16([1 2 3; 10 20 30]), 'scopes(1)(1).wave interleaved');
  expect_array(w(2).wave, 'int16', [3 2], int16([1 10; 2 20; 3 30]), 'scopes(1)(2).wave blocks');
  expect_array(w(1).channelscaling, 'single', [1 4], single([1 2 3 4]), 'scopes.channelscaling');
  expect_array(w(1).channelinput, 'uint8', [1 4], uint8([2 3 0 0]), 'scopes.channelinput');
  c = S.dev1.scopes(2).wave;
  expect_fields(c, {'dt', 'scopechannel', 'triggerchannel', 'bwlimit', 'wave'}, 'scopes(2)');
  if saved
    expect_array(c.scopechannel, 'uint8', [1 1], uint8(2), 'scopes(2).scopechannel');
    expect_array(c.bwlimit, 'uint8', [1 1], uint8(1), 'scopes(2).bwlimit');
    expect_array(c.triggerchannel, 'uint8', [1 1], uint8(0), 'scopes(2).triggerchannel');
  else
    expect_array(c.scopechannel, 'uint32', [1 1], uint32(2), 'scopes(2).scopechannel');
    expect_array(c.bwlimit, 'uint32', [1 1], uint32(1), 'scopes(2).bwlimit');
  end
  expect_array(c.wave, 'int16', [1 6], int16([1 2 3 10 20 30]), 'scopes(2).wave');
  % Records.
  t = S.dev1.treechange;
  expect_array(t, 'struct', [1 2], [], 'treechange');
  expect_fields(t, [pollHeader, {'action', 'name'}], 'treechange');
  expect(strcmp(t(2).name, '/dev1/old'), 'treechange(2).name');
  expect_array(t(2).action, 'uint32', [1 1], uint32(3), 'treechange(2).action');
  r = S.dev1.asyncreply;
  expect_fields(r, [pollHeader, {'timestamp', 'sampletimestamp', 'command', 'resultcode', 'tag'}], 'asyncreply');
  if saved
    expect_array(r.command, 'uint32', [1 1], uint32(65535), 'asyncreply.command');
    expect_array(r.resultcode, 'uint32', [1 1], uint32(32768), 'asyncreply.resultcode');
  else
    expect_array(r.command, 'uint64', [1 1], uint64(65535), 'asyncreply.command');
    expect_array(r.resultcode, 'uint64', [1 1], uint64(32768), 'asyncreply.resultcode');
  end
  expect_array(r.tag, 'uint32', [1 1], uint32(4), 'asyncreply.tag');
  % A file holds a vector's elements as "value", a poll as "vector".
  v = S.dev1.vector;
  expect_array(v, 'struct', [1 2], [], 'vector');
  if saved
    elements = 'value';
  else
    elements = 'vector';
  end
  expect_fields(v, [pollHeader, {'timestamp', 'flags', elements}], 'vector');
  expect_array(v(1).(elements), 'double', [1 2], [1.25 -2.5], 'vector(1)');
  expect_array(v(2).(elements), 'uint16', [1 3], uint16([1 40000 3]), 'vector(2)');
  expect_array(v(2).timestamp, 'uint64', [1 1], uint64(701), 'vector(2).timestamp');
  % A file leaves out the trigger bits of impedance samples.
  impFields = [{'header', 'timestamp', 'z', 'frequency', 'phase', 'flags'}, repmat({'trigger'}, 1, ~saved), ...
               {'param0', 'param1', 'drive', 'bias', 'time'}];
  expect_fields(S.dev1.imps(1).sample, impFields, 'imps(1)');
  expect_fields(S.dev1.imps(2).sample, impFields, 'imps(2)');
  z = S.dev1.imps(1).sample;
  expect_array(z.z, 'double', [1 2], [50-5i 50-5i], 'imps(1).z');
  expect_array(z.flags, 'uint32', [1 2], [intmax('uint32') intmax('uint32')], 'imps(1).flags');
  if saved
    expect_array(S.dev1.imps(2).sample.flags, 'uint32', [0 0], [], 'imps(2).flags');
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
  expect(isfield(S.spectrum.result, 'header') ~= saved, 'spectrum: a header in a file, or none in a poll');
  expect(isfield(S.advisor.result, 'header') ~= saved, 'advisor: a header in a file, or none in a poll');
  expect_array(S.advisor.result.y, 'double', [1 2], [5 6], 'advisor.y');
end
