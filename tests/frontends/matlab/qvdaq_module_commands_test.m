% The module commands: creation with its warnings, the handle checks, the module forms of the node
% commands and the failures for unknown handles.

qvtest_connect();
notHandle = 'Parameter is not a handle (uint64).';
atLeastThree = 'At least three arguments are needed.';
noModule = 'No module found for the handle specified.';

% Creation: every name gives a uint64 handle, or the session's refusal when it cannot make the
% module; arguments only warn.
creators = {'record', 'sweep', 'zoomFFT', 'pidAdvisor', 'awgModule', 'impedanceModule', ...
            'multiDeviceSyncModule', 'scopeModule', 'deviceSettings', 'dataAcquisitionModule', ...
            'precompensationAdvisor', 'quantumAnalyzerModule'};
handles = {};
for k = 1:numel(creators)
  try
    h = qvDAQ(creators{k});
    qvtest_expect_value(h, 'uint64', [1 1], creators{k});
    handles{end + 1} = h;
  catch err
    qvtest_check(~isempty(strfind(err.message, creators{k})), [creators{k} ': ' err.message]);
  end
end

lastwarn('');
try
  qvDAQ('sweep', 500);
catch
end
[text, id] = lastwarn();
text = regexprep(text, '^qvDAQ: ', '');
qvtest_check(strcmp(id, 'qvAPI:warning_deprecated'), ['sweep warning id ' id]);
qvtest_check(strcmp(text, 'Use of arguments during module creation is deprecated, timeout value ignored.'), text);
lastwarn('');
try
  qvDAQ('scopeModule', 'x');
catch
end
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

% Commands on a handle.
unknown = uint64(987654321);
for name = {'execute', 'trigger', 'finish', 'progress', 'read', 'finished', 'clear'}
  qvtest_expect_error(@() qvDAQ(name{1}, unknown), noModule);
  qvtest_expect_error(@() qvDAQ(name{1}, 1), notHandle, '');
end
qvtest_expect_error(@() qvDAQ('listNodes', unknown, '/'), noModule);
qvtest_expect_error(@() qvDAQ('listNodesJSON', unknown, '/', 0), noModule);
qvtest_expect_error(@() qvDAQ('help', unknown), noModule);
qvtest_expect_error(@() qvDAQ('help', unknown, 'device'), noModule);
qvtest_expect_error(@() qvDAQ('getDouble', unknown, 'device'), noModule);
qvtest_expect_error(@() qvDAQ('getInt', unknown, 'device'), noModule);
qvtest_expect_error(@() qvDAQ('getString', unknown, 'device'), noModule);
qvtest_expect_error(@() qvDAQ('subscribe', unknown, '*'), noModule);
qvtest_expect_error(@() qvDAQ('unsubscribe', unknown, '*'), noModule);
qvtest_expect_error(@() qvDAQ('save', unknown, 'file'), noModule);
qvtest_expect_error(@() qvDAQ('get', unknown, '*'), noModule);
qvtest_expect_error(@() qvDAQ('set', unknown, 'device', 1), ...
                    'Illegal module handle encountered in attempt to set parameter ''device''.');
% The module form of getComplex reads nothing.
qvDAQ('getComplex', unknown, 'device');

% Argument counts and handle checks of the module forms.
qvtest_expect_error(@() qvDAQ('getDouble', unknown), atLeastThree, '');
qvtest_expect_error(@() qvDAQ('listNodes', unknown), atLeastThree, '');
qvtest_expect_error(@() qvDAQ('save', unknown), atLeastThree, '');
qvtest_expect_error(@() qvDAQ('listNodes', uint64([1; 2]), '/'), notHandle, '');
qvtest_expect_error(@() qvDAQ('save', 5, 'file'), notHandle, '');
qvtest_expect_error(@() qvDAQ('set', unknown, 'device', uint8(1)), 'Not supported data type for set command.', '');
qvtest_expect_error(@() qvDAQ('set', unknown, 5, 1), 'Path must be a string.', '');

% Modules that were made are driven and cleared by their handles.
for k = 1:numel(handles)
  h = handles{k};
  qvtest_expect_value(qvDAQ('progress', h), 'double', [1 1], 'progress');
  qvtest_expect_value(qvDAQ('finished', h), 'logical', [1 1], 'finished');
  qvDAQ('clear', h);
  qvtest_expect_error(@() qvDAQ('execute', h), noModule);
end

disp('qvDAQ test passed: qvdaq_module_commands_test');
