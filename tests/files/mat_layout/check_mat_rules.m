% Checks the cases of the layout rules (matRulesTree in mat_fixture_tree.hpp) one by one, in a MAT
% file of the tree and in the same tree converted by the front end (qvMatFixture('rules')). Each
% case names what a file holds and what a poll shows: the two agree unless the rules of the MAT
% export and those of the front end say otherwise. Exits with status 1 on the first failed check.
function check_mat_rules(matFile)
  try
    S = load(matFile);
    P = qvMatFixture('rules');
    u64 = intmax('uint64');
    % Where, then {class, size, value} in the file and in the poll (no value: not compared).
    cases = {
      % No data: the file holds the empty placeholder, the poll a 0 x 0 double.
      'none.nochunks', {'uint8', [0 0]}, {'double', [0 0]};
      'none.notype', {'uint8', [0 0]}, {'double', [0 0]};
      'none.slots(1).x', {'uint8', [0 0]}, {'double', [0 0]};
      'none.slots(2).x.value', {'double', [1 1], 2}, {'double', [1 1], 2};
      % An unchunked node whose last chunk is empty: a file shows the node's last sample, in a chunk
      % of its own whose header is all zeros; a file ignores the construction flag of doubles.
      'last.double.timestamp', {'uint64', [1 1], uint64(11)}, {'uint64', [1 0]};
      'last.double.value', {'double', [1 1], 3.5}, {'double', [1 0]};
      'last.double.header.systemtime', {'uint64', [1 1], uint64(0)}, {'uint64', [1 1], uint64(77)};
      'last.double.header.createdtimestamp', {'uint64', [1 1], uint64(0)}, {'uint64', [1 1], uint64(1001)};
      'last.double.header.moduleFlags', {'uint32', [1 1], uint32(0)}, {};
      'last.double.header.flags', {'uint32', [1 1], uint32(0)}, {'uint32', [1 1], uint32(8)};
      'last.double.header.gridcoldelta', {'double', [1 1], 0}, {'double', [1 1], 0.5};
      % Octave shows every empty text as 0 x 0; mat_export_test reads the file's 1 x 0 itself.
      'last.double.header.name', {'char', [0 0], ''}, {};
      'last.doubleplain', {'struct', [1 1]}, {'double', [0 0]};
      'last.doubleplain.timestamp', {'uint64', [1 1], uint64(11)}, {};
      'last.doubleplain.value', {'double', [1 1], 3.5}, {};
      'last.integer.value', {'int64', [1 1], int64(-5)}, {'uint64', [1 0]};
      'last.integer.header.systemtime', {'uint64', [1 1], uint64(0)}, {'uint64', [1 1], uint64(77)};
      'last.complex.value', {'double', [1 1], 1 - 1i}, {'double', [1 0]};
      'last.string.timestamp', {'cell', [1 1]}, {'cell', [1 0]};
      'last.string.timestamp{1}', {'uint64', [1 1], uint64(14)}, {};
      'last.string.value{1}', {'uint8', [1 3], uint8('abc')}, {};
      'last.bytes', {'cell', [1 1]}, {'uint64', [0 0]};
      'last.bytes{1}', {'uint8', [1 2], uint8('xy')}, {};
      % Sample streams show their empty last chunk; a chunked node each chunk.
      'last.demod.x', {'double', [0 0]}, {'double', [0 0]};
      'last.chunked', {'cell', [1 2]}, {'cell', [1 2]};
      'last.chunked{2}.value', {'double', [0 0]}, {'double', [1 0]};
      % Empty chunks: 0 x 0 in a file, or the grid when a side of it is 0.
      'empty.auxin.nogrid.ch0', {'double', [0 0]}, {'double', [1 0]};
      'empty.auxin.grid.ch0', {'double', [0 0]}, {'double', [3 4], NaN(3, 4)};
      'empty.auxin.zeroside.ch0', {'double', [0 5]}, {'double', [1 0]};
      'empty.auxin.zeroside.timestamp', {'uint64', [0 5]}, {'uint64', [1 0]};
      'grid.zeroside.ch0', {'double', [1 12], 0:11}, {'double', [1 12], 0:11};
      'empty.demod.grid.x', {'double', [0 0]}, {'double', [0 0]};
      'empty.demod.zeroside.x', {'double', [0 5]}, {'double', [0 0]};
      'empty.demod.zeroside.bits', {'uint32', [0 5]}, {'uint32', [0 0]};
      'empty.imp.zeroside.z', {'double', [0 5]}, {'double', [0 0]};
      'empty.imp.zeroside.flags', {'uint32', [0 5]}, {'int32', [0 0]};
      'empty.double.grid{2}.value', {'double', [0 0]}, {'double', [3 4], NaN(3, 4)};
      'empty.integer.grid{2}.value', {'int64', [0 0]}, {'uint64', [3 4], zeros(3, 4, 'uint64')};
      % A grid that does not hold exactly the chunk's samples: a row of them in a file, the grid
      % padded with NaN in a poll; a grid that does is the shape of both.
      'grid.mismatch.ch0', {'double', [1 12], 0:11}, {'double', [3 5], [0:4; 5:9; 10 11 NaN NaN NaN]};
      'grid.mismatch.timestamp', {'uint64', [1 12], uint64(0:11)}, {};
      'grid.match.ch0', {'double', [3 4], reshape(0:11, 4, 3)'}, {'double', [3 4], reshape(0:11, 4, 3)'};
      % Counter and trigger samples: always a row in a file.
      'empty.counter.none.timestamp', {'uint64', [1 0]}, {'uint64', [0 0]};
      'empty.counter.none.counter', {'int32', [1 0]}, {'int32', [0 0]};
      'empty.counter.grid.counter', {'int32', [1 6], int32(0:5)}, {'int32', [2 3], int32([0 1 2; 3 4 5])};
      'empty.trigger.sampletick', {'uint64', [1 0]}, {'int64', [0 0]};
      % Records, waves and texts of an empty chunk: 1 x 0 structs and cells.
      'empty.treechange', {'struct', [1 0]}, {'struct', [1 0]};
      'empty.reply', {'struct', [1 0]}, {'struct', [1 0]};
      'empty.vector', {'struct', [1 0]}, {'struct', [1 0]};
      'empty.pwa', {'struct', [1 0]}, {'struct', [1 0]};
      'empty.scope', {'struct', [1 0]}, {'struct', [1 0]};
      'empty.string{2}.timestamp', {'cell', [1 0]}, {'cell', [1 0]};
      'empty.string{2}.value', {'cell', [1 0]}, {'cell', [1 0]};
      'last.never.timestamp', {'cell', [1 1]}, {'cell', [1 0]};
      'last.never.timestamp{1}', {'uint64', [1 1], uint64(0)}, {};
      'last.never.value{1}', {'uint8', [1 0]}, {};
      % Module waves of a chunk without waves.
      'empty.sweep', {'uint8', [0 0]}, {'uint64', [0 0]};
      'empty.spectrum', {'uint8', [0 0]}, {'uint64', [0 0]};
      'empty.advisor', {'uint8', [0 0]}, {'uint64', [0 0]};
      % Texts: a file keeps every byte, the terminating zero too. It holds a vector's elements as
      % "value", a poll as "vector".
      'text.vector(1).value', {'char', [1 4], ['abc' char(0)]}, {};
      'text.vector(1).vector', {}, {'char', [1 3], 'abc'};
      'text.vector(2).value', {'char', [1 5], ['ab' char(0) 'cd']}, {};
      'text.vector(2).vector', {}, {'char', [1 2], 'ab'};
      'text.vector(3).value', {'char', [0 0], ''}, {};
      'text.vector(3).vector', {}, {'char', [0 0], ''};
      'text.string.value{1}', {'uint8', [1 0]}, {'uint64', [0 0]};
      'text.string.value{2}', {'uint8', [1 3], uint8([97 98 0])}, {'uint8', [1 3], uint8([97 98 0])};
      'text.bytes', {'cell', [1 2]}, {'struct', [1 2]};
      'text.bytes{1}', {'uint8', [1 2], uint8('xy')}, {};
      'text.bytes{2}', {'uint8', [1 0]}, {};
      'text.bytes(2).value', {}, {'uint8', [1 0]};
      % Vectors shorter than one element hold no data in a file, an empty row in a poll.
      'vector.short(1).value', {'uint8', [0 0]}, {};
      'vector.short(1).vector', {}, {'uint16', [1 0]};
      'vector.short(2).value', {'uint8', [0 0]}, {};
      'vector.short(2).vector', {}, {'double', [1 0]};
      'vector.short(3).value', {'uint8', [0 0]}, {};
      'vector.short(3).vector', {}, {'uint8', [1 0]};
      'vector.short(4).value', {'double', [1 2], [0 0]}, {};
      'vector.short(4).vector', {}, {'double', [1 2], [0 0]};
      'vector.short(5).value', {'single', [1 1], single(0)}, {};
      'vector.short(5).vector', {}, {'single', [1 1], single(0)};
      % Scope shots of float samples: doubles in a file, singles in a poll.
      'scope.float.wave', {'double', [3 2], [0.5 10.5; 1.5 20.5; 2.5 30.5]}, ...
                          {'single', [3 2], single([0.5 10.5; 1.5 20.5; 2.5 30.5])};
      % Reply fields: a file holds the command and the result code as uint32.
      'reply.timestamp', {'uint64', [1 1], uint64(600)}, {'uint64', [1 1], uint64(600)};
      'reply.sampletimestamp', {'uint64', [1 1], uint64(601)}, {'uint64', [1 1], uint64(601)};
      'reply.command', {'uint32', [1 1], uint32(65535)}, {'uint64', [1 1], uint64(65535)};
      'reply.resultcode', {'uint32', [1 1], uint32(2147483649)}, {'uint64', [1 1], uint64(2147483649)};
      'reply.tag', {'uint32', [1 1], uint32(7)}, {'uint32', [1 1], uint32(7)};
    };
    for k = 1:rows(cases)
      check_case(S, cases{k, 1}, cases{k, 2}, 'file');
      check_case(P, cases{k, 1}, cases{k, 3}, 'poll');
    end
    % Fields: a file writes the zero header of the last sample's chunk, and no trigger bits.
    expect_fields(S.last.double, {'header', 'timestamp', 'value'}, 'file: last.double');
    expect_fields(P.last.double, {'header', 'timestamp', 'value'}, 'poll: last.double');
    expect_fields(S.last.integer, {'header', 'timestamp', 'value'}, 'file: last.integer');
    expect_fields(S.last.demod, {'header', 'timestamp', 'x', 'y', 'frequency', 'phase', 'bits', ...
                                 'auxin0', 'auxin1', 'time'}, 'file: last.demod');
    expect_fields(P.text.bytes, {'header', 'value'}, 'poll: text.bytes');
    % An empty chunk keeps its field names; a file writes a header on no record type and texts.
    expect_fields(S.empty.treechange, {'action', 'name'}, 'file: empty.treechange');
    expect_fields(S.empty.reply, {'timestamp', 'sampletimestamp', 'command', 'resultcode', 'tag'}, 'file: empty.reply');
    expect_fields(S.empty.vector, {'timestamp', 'flags', 'value'}, 'file: empty.vector');
    expect_fields(S.empty.string{2}, {'timestamp', 'value'}, 'file: empty.string{2}');
    expect_fields(S.empty.scope, {'header', 'wave', 'timestamp', 'triggertimestamp', 'dt', 'channelenable', ...
                                  'channelinput', 'triggerenable', 'triggerinput', 'channelbwlimit', 'channelmath', ...
                                  'channelscaling', 'sequencenumber', 'segmentnumber', 'blocknumber', ...
                                  'totalsamples', 'datatransfermode', 'blockmarker', 'flags', 'sampleformat'}, ...
                  'file: empty.scope');
    expect_fields(P.empty.vector, {'header', 'timestamp', 'flags', 'vector'}, 'poll: empty.vector');
    disp('check_mat_rules: ok');
  catch err
    fprintf(2, 'check_mat_rules: %s\n', err.message);
    exit(1);
  end
end

function expect(condition, message)
  if ~condition
    error(message);
  end
end

function expect_fields(s, names, what)
  actual = fieldnames(s)';
  expect(isequal(actual, names), sprintf('%s: fields %s, expected %s', what, strjoin(actual, ','), strjoin(names, ',')));
end

function check_case(root, where, want, side)
  if isempty(want)
    return;
  end
  what = [side ': ' where];
  value = eval(['root.' where]);
  expect(strcmp(class(value), want{1}), sprintf('%s: class %s, expected %s', what, class(value), want{1}));
  expect(isequal(size(value), want{2}), sprintf('%s: size %s, expected %s', what, mat2str(size(value)), mat2str(want{2})));
  if numel(want) > 2
    expect(isequaln(value, want{3}), sprintf('%s: values %s, expected %s', what, show(value), show(want{3})));
  end
end

% Octave's mat2str refuses a text that holds a zero: texts are shown by their codes.
function text = show(value)
  if ischar(value)
    text = ['char ' mat2str(double(value))];
  else
    text = mat2str(value);
  end
end
