% The module commands against the test module, which the test build of qvDAQ.mex makes in place of
% the AWG module for the "awgModule" command (every other module name goes to the module factory;
% the real AWG module is driven through the product's qvDAQ.mex): creation with its
% warnings, sets and gets of every kind, subscriptions, execute, progress, reads as structs,
% listings and help, failures that surface on the next call, clearing, and the handle checks.

qvtest_connect();
notHandle = 'Parameter is not a handle (uint64).';
atLeastThree = 'At least three arguments are needed.';
noModule = 'No module found for the handle specified.';
same = @(a, b) isequal(a, b) && strcmp(class(a), class(b));

% Creation: the deprecated and the ignored arguments warn. (Every module name but the one this
% build hands to the test module is made by the factory.)
% The recorder is built: the deprecated arguments give its buffer size and flags.
rec = qvDAQ('record', 2.5, 100, uint32(3));
qvtest_check(isa(rec, 'uint64') && isscalar(rec), 'the recorder is made by name');
qvtest_check(same(qvDAQ('getDouble', rec, 'trigger/buffersize'), 2.5), 'recorder buffer size from the arguments');
qvtest_check(same(qvDAQ('getInt', rec, 'trigger/flags'), int64(3)), 'recorder flags from the arguments');
qvDAQ('clear', rec);
lastwarn('');
zoom = qvDAQ('zoomFFT', 500);
[text, id] = lastwarn();
qvtest_check(strcmp(id, 'qvAPI:warning_deprecated'), ['zoomFFT warning id ' id]);
qvtest_check(strcmp(regexprep(text, '^qvDAQ: ', ''), ...
                    'Use of arguments during module creation is deprecated, timeout value ignored.'), text);
qvDAQ('clear', zoom);
lastwarn('');
scope = qvDAQ('scopeModule', 'x');
qvtest_check(isa(scope, 'uint64'), 'the scope module is made by name, its argument ignored');
[text, id] = lastwarn();
qvtest_check(strcmp(id, 'qvAPI:argument_warning'), ['scopeModule warning id ' id]);
qvtest_check(strcmp(regexprep(text, '^qvDAQ: ', ''), ...
                    'Module creation doesn''t take any arguments, additional arguments ignored.'), text);
qvDAQ('clear', scope);
lastwarn('');
qvtest_expect_error(@() qvDAQ('record', 1), 'Function doesn''t take two arguments.', 'qvDAQ:argumentCount');
[text, id] = lastwarn();
qvtest_check(strcmp(id, 'qvAPI:warning_deprecated'), ['record warning id ' id]);
qvtest_check(strcmp(regexprep(text, '^qvDAQ: ', ''), ...
                    ['Use of arguments during module creation is deprecated, timeout value ignored. ' ...
                     'For duration and flags set ''buffersize'' and ''flags'' params on the created module.']), text);
qvtest_expect_error(@() qvDAQ('record', 'a', 1), 'Parameter is not a scalar value.', 'qvDAQ:badArgument');

daq = qvDAQ('dataAcquisitionModule');
qvtest_check(isa(daq, 'uint64') && isscalar(daq), 'the data acquisition module is made by name');
qvtest_check(same(qvDAQ('getInt', daq, 'grid/cols'), int64(512)), 'data acquisition grid/cols default');
qvtest_check(same(qvDAQ('getDouble', daq, 'dataAcquisitionModule/refreshrate'), 5), 'refreshrate default');

h = qvDAQ('awgModule');
qvtest_check(isa(h, 'uint64') && isscalar(h), 'a module handle is a scalar uint64');
qvtest_check(qvDAQ('finished', h) == true && islogical(qvDAQ('finished', h)), 'a new module is finished');

% Sets and gets of every kind; a get right after a set sees the value.
qvDAQ('set', h, 'count', 4);
qvtest_check(same(qvDAQ('getInt', h, 'count'), int64(4)), 'getInt count');
qvDAQ('set', h, 'testModule/gain', int64(2));
qvtest_check(same(qvDAQ('getDouble', h, 'gain'), 2), 'getDouble gain from an integer');
qvDAQ('set', h, 'count', 2.9);
qvtest_check(same(qvDAQ('getInt', h, 'count'), int64(2)), 'a double truncated into an integer parameter');
qvDAQ('set', h, 'count', 1000);
qvtest_check(same(qvDAQ('getInt', h, 'count'), int64(100)), 'clamped to the limit');
qvDAQ('set', h, 'count', 3);
qvDAQ('set', h, 'label', 'run');
qvtest_check(same(qvDAQ('getString', h, 'label'), 'run'), 'getString label');
qvDAQ('set', h, 'save/fileformat', 'hdf5');
qvtest_check(same(qvDAQ('getInt', h, 'save/fileformat'), int64(4)), 'a keyword sets its option value');
qvDAQ('set', h, 'vector', [0.5 1.5 2.5 3.5]);
v = qvDAQ('get', h, 'vector');
qvtest_expect_fields(v, {'vector'}, 'get of the vector');
qvtest_expect_fields(v.vector, {'timestamp', 'flags', 'vector'}, 'the vector value');
qvtest_check(same(v.vector.vector, [0.5 1.5 2.5 3.5]), 'vector elements');
all = qvDAQ('get', h, '*');
qvtest_expect_fields(all, {'count', 'enable', 'failrun', 'failset', 'gain', 'label', 'narrow', 'resetdelay', ...
                           'save', 'steps', 'vector', 'wave'}, 'get of *');
qvtest_expect_fields(all.save, {'directory', 'fileformat', 'filename', 'save'}, 'get of * below save');

% Refusals of the set itself, and a callback's failure.
qvtest_expect_error(@() qvDAQ('set', h, 'steps', 1), 'Path steps is read-only.', 'qvAPI:error_32768');
qvtest_expect_error(@() qvDAQ('set', h, 'nosuch', 1), 'Path nosuch not found.', 'qvAPI:error_16387');
qvtest_expect_error(@() qvDAQ('set', h, 'gain', 'x'), 'Path gain is not a string parameter.', 'qvAPI:error_32768');
qvtest_expect_error(@() qvDAQ('set', h, 'gain', 1 + 2i), ...
                    'Cannot set a Complex to a Double module parameter for the node /gain.', 'qvDAQ:failed');
qvtest_expect_error(@() qvDAQ('set', h, 'label', 5), ...
                    'Cannot set a Double to a String module parameter for the node /label.', 'qvDAQ:failed');
qvtest_check(same(qvDAQ('getDouble', h, 'gain'), 2), 'a refused set leaves the value');
% A number's set waits for the module to take it: a callback's failure is the set's own.
qvtest_expect_error(@() qvDAQ('set', h, 'failset', 7), 'The test module refuses failset 7.', 'qvDAQ:failed');
qvtest_check(same(qvDAQ('getInt', h, 'count'), int64(3)), 'the next call goes on');
qvtest_expect_error(@() qvDAQ('getComplex', h, 'gain'), ...
                    'Module parameters cannot be read as complex values (''gain'').', 'qvDAQ:badArgument');

% Execute, progress and reads: results of several node types, then only what changed.
qvDAQ('execute', h);
for k = 1:2000
  if qvDAQ('finished', h)
    break;
  end
  pause(0.005);
end
qvtest_check(qvDAQ('finished', h), 'the measurement ends');
qvtest_check(same(qvDAQ('progress', h), 1), 'progress at the end');
r = qvDAQ('read', h);
qvtest_expect_fields(r, {'count', 'enable', 'failrun', 'failset', 'gain', 'label', 'narrow', 'resetdelay', ...
                         'result', 'save', 'steps', 'vector', 'wave'}, 'first read');
qvtest_expect_fields(r.result, {'count', 'label', 'value'}, 'results');
qvtest_expect_fields(r.result.value, {'timestamp', 'value'}, 'double results');
qvtest_check(isa(r.result.value.value, 'double') && isequal(size(r.result.value.value), [1 3]), 'double values');
qvtest_check(same(r.result.value.value, [2 4 6]), 'result values');
qvtest_check(isa(r.result.count.value, 'uint64') || isa(r.result.count.value, 'int64'), ...
             ['integer results are ' class(r.result.count.value)]);
qvtest_check(iscell(r.result.label) && isequal(size(r.result.label), [1 3]), 'text results');
qvtest_check(same(char(r.result.label{3}), 'run 3'), 'the last text result');
qvtest_check(isa(r.gain, 'double') && isscalar(r.gain), 'a double parameter reads as a double');
qvtest_check(isa(r.steps, 'int64') && r.steps == 3, 'an integer parameter reads as an int64');
qvtest_expect_fields(r.wave, {'timestamp', 'samplecount', 'flags', 'sampleformat', 'grid', 'x', 'y'}, 'wave');
r = qvDAQ('read', h);
qvtest_expect_fields(r, {'result'}, 'second read: no parameter changed');
qvDAQ('set', h, 'gain', 1.5);
r = qvDAQ('read', h);
qvtest_expect_fields(r, {'gain', 'result'}, 'a set parameter is read again');

% Parameter subscriptions choose what reads report.
qvDAQ('unsubscribe', h, 'gain');
qvDAQ('set', h, 'gain', 2.5);
qvtest_expect_fields(qvDAQ('read', h), {'result'}, 'an unsubscribed parameter is not read');
qvDAQ('subscribe', h, 'gain');
qvtest_expect_fields(qvDAQ('read', h), {'gain', 'result'}, 'subscribed again');

% Listings and help.
qvtest_check(same(qvDAQ('listNodes', h, 'testModule/save', 1), ...
                    {'testModule/save/directory', 'testModule/save/fileformat', 'testModule/save/filename', ...
                     'testModule/save/save'}), 'recursive listing below save');
qvtest_check(same(numel(qvDAQ('listNodes', h, '*', 0)), 11), 'single-level parameters');
json = jsondecode(qvDAQ('listNodesJSON', h, 'save/fileformat', 0));
qvtest_expect_fields(json, {'save_fileformat'}, 'JSON listing member');
qvtest_check(same(json.save_fileformat.Type, 'Integer (enumerated)'), 'enumerated type');
qvtest_check(same(json.save_fileformat.Node, 'save/fileformat'), 'JSON node');
help = evalc('qvDAQ(''help'', h, ''save/fileformat'')');
qvtest_check(~isempty(strfind(help, 'Type: Integer (enumerated)')), help);
qvtest_check(~isempty(strfind(help, '4 = "hdf5": HDF5')), help);

% The save hook sets the module's own save parameters.
qvDAQ('save', h, 'results');
qvtest_check(same(qvDAQ('getString', h, 'save/filename'), 'results'), 'save file name');
qvtest_check(same(qvDAQ('getInt', h, 'save/save'), int64(1)), 'save request');

% Clearing forgets the handle.
qvDAQ('clear', h);
qvtest_expect_error(@() qvDAQ('finished', h), noModule, 'qvDAQ:unknownHandle');

% Commands on a handle: an unknown handle is refused by every module command, as a plain error.
unknown = uint64(987654321);
for name = {'execute', 'trigger', 'finish', 'progress', 'read', 'finished', 'clear'}
  qvtest_expect_error(@() qvDAQ(name{1}, unknown), noModule, 'qvDAQ:unknownHandle');
  qvtest_expect_error(@() qvDAQ(name{1}, 1), notHandle, 'qvDAQ:badArgument');
end
withPath = {'listNodes', {'/'}; 'listNodesJSON', {'/', 0}; 'help', {}; 'help', {'device'}; ...
            'getDouble', {'device'}; 'getInt', {'device'}; 'getString', {'device'}; 'getComplex', {'device'}; ...
            'subscribe', {'*'}; 'unsubscribe', {'*'}; 'save', {'file'}; 'get', {'*'}};
for k = 1:size(withPath, 1)
  qvtest_expect_error(@() qvDAQ(withPath{k, 1}, unknown, withPath{k, 2}{:}), noModule, 'qvDAQ:unknownHandle');
end
for value = {1, 'text', [1 2 3]}
  qvtest_expect_error(@() qvDAQ('set', unknown, 'device', value{1}), ...
                      'Illegal module handle encountered in attempt to set parameter ''device''.', 'qvDAQ:unknownHandle');
end

% Argument counts and handle checks of the module forms.
qvtest_expect_error(@() qvDAQ('getDouble', unknown), atLeastThree, 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('getComplex', unknown), atLeastThree, 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('getComplex', uint64([1 2]), 'device'), notHandle, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('listNodes', unknown), atLeastThree, 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('save', unknown), atLeastThree, 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('listNodes', uint64([1; 2]), '/'), notHandle, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('save', 5, 'file'), notHandle, 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('set', unknown, 'device', uint8(1)), 'Not supported data type for set command.', 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('set', unknown, 5, 1), 'Path must be a string.', 'qvDAQ:badArgument');

disp('qvDAQ test passed: qvdaq_module_commands_test');
