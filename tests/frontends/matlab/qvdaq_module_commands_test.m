% The module commands: creation with its warnings, the handle checks, the module forms of the node
% commands and the failures for unknown handles.

qvtest_connect();
notHandle = 'Parameter is not a handle (uint64).';
atLeastThree = 'At least three arguments are needed.';
noModule = 'No module found for the handle specified.';

% Creation: no module exists in this build, so every creator refuses with the same plain error
% naming the module; the deprecated and the ignored arguments still warn first.
creators = {'record', 'sweep', 'zoomFFT', 'pidAdvisor', 'awgModule', 'impedanceModule', ...
            'multiDeviceSyncModule', 'scopeModule', 'deviceSettings', 'dataAcquisitionModule', ...
            'precompensationAdvisor', 'quantumAnalyzerModule'};
unavailable = @(name) sprintf('Cannot create module ''%s'': modules are not available in this build.', name);
for k = 1:numel(creators)
  qvtest_expect_error(@() qvDAQ(creators{k}), unavailable(creators{k}), '');
end
% The recorder with a buffer duration and flags goes through its own creator.
qvtest_expect_error(@() qvDAQ('record', 2.5, 100, uint32(3)), unavailable('record'), '');

lastwarn('');
qvtest_expect_error(@() qvDAQ('sweep', 500), unavailable('sweep'), '');
[text, id] = lastwarn();
text = regexprep(text, '^qvDAQ: ', '');
qvtest_check(strcmp(id, 'qvAPI:warning_deprecated'), ['sweep warning id ' id]);
qvtest_check(strcmp(text, 'Use of arguments during module creation is deprecated, timeout value ignored.'), text);
lastwarn('');
qvtest_expect_error(@() qvDAQ('scopeModule', 'x'), unavailable('scopeModule'), '');
[text, id] = lastwarn();
text = regexprep(text, '^qvDAQ: ', '');
qvtest_check(strcmp(id, 'qvAPI:argument_warning'), ['scopeModule warning id ' id]);
qvtest_check(strcmp(text, 'Module creation doesn''t take any arguments, additional arguments ignored.'), text);
lastwarn('');
qvtest_expect_error(@() qvDAQ('record', 1), 'Function doesn''t take two arguments.', '');
[text, id] = lastwarn();
text = regexprep(text, '^qvDAQ: ', '');
qvtest_check(strcmp(id, 'qvAPI:warning_deprecated'), ['record warning id ' id]);
qvtest_check(strcmp(text, ['Use of arguments during module creation is deprecated, timeout value ignored. ' ...
                           'For duration and flags set ''buffersize'' and ''flags'' params on the created module.']), text);
qvtest_expect_error(@() qvDAQ('record', 'a', 1), 'Parameter is not a scalar value.', '');

% Commands on a handle: an unknown handle is refused by every module command, as a plain error.
unknown = uint64(987654321);
for name = {'execute', 'trigger', 'finish', 'progress', 'read', 'finished', 'clear'}
  qvtest_expect_error(@() qvDAQ(name{1}, unknown), noModule, '');
  qvtest_expect_error(@() qvDAQ(name{1}, 1), notHandle, '');
end
withPath = {'listNodes', {'/'}; 'listNodesJSON', {'/', 0}; 'help', {}; 'help', {'device'}; ...
            'getDouble', {'device'}; 'getInt', {'device'}; 'getString', {'device'}; 'getComplex', {'device'}; ...
            'subscribe', {'*'}; 'unsubscribe', {'*'}; 'save', {'file'}; 'get', {'*'}};
for k = 1:size(withPath, 1)
  qvtest_expect_error(@() qvDAQ(withPath{k, 1}, unknown, withPath{k, 2}{:}), noModule, '');
end
qvtest_expect_error(@() qvDAQ('set', unknown, 'device', 1), ...
                    'Illegal module handle encountered in attempt to set parameter ''device''.', '');
qvtest_expect_error(@() qvDAQ('set', unknown, 'device', 'text'), ...
                    'Illegal module handle encountered in attempt to set parameter ''device''.', '');
qvtest_expect_error(@() qvDAQ('set', unknown, 'device', [1 2 3]), ...
                    'Illegal module handle encountered in attempt to set parameter ''device''.', '');

% Argument counts and handle checks of the module forms.
qvtest_expect_error(@() qvDAQ('getDouble', unknown), atLeastThree, '');
qvtest_expect_error(@() qvDAQ('getComplex', unknown), atLeastThree, '');
qvtest_expect_error(@() qvDAQ('getComplex', uint64([1 2]), 'device'), notHandle, '');
qvtest_expect_error(@() qvDAQ('listNodes', unknown), atLeastThree, '');
qvtest_expect_error(@() qvDAQ('save', unknown), atLeastThree, '');
qvtest_expect_error(@() qvDAQ('listNodes', uint64([1; 2]), '/'), notHandle, '');
qvtest_expect_error(@() qvDAQ('save', 5, 'file'), notHandle, '');
qvtest_expect_error(@() qvDAQ('set', unknown, 'device', uint8(1)), 'Not supported data type for set command.', '');
qvtest_expect_error(@() qvDAQ('set', unknown, 5, 1), 'Path must be a string.', '');

disp('qvDAQ test passed: qvdaq_module_commands_test');
