% The entry point: the checks every call passes, the commands that work without a connection,
% "connect" and the mapping of failures to MATLAB errors.

% Before any connection.
qvtest_expect_error(@() qvDAQ(), 'At least one argument is needed.', 'qvDAQ:argumentCount');
try
  [a, b] = qvDAQ('connected');
  error('qvtest:noerror', 'two outputs accepted');
catch err
  qvtest_check(strcmp(err.message, 'qvDAQ: At maximum one argument is returned.'), ['two outputs: ' err.message]);
end
qvtest_expect_error(@() qvDAQ(5), 'First argument has to be a string.', 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ(['ab'; 'cd']), 'First argument has to be a string.', 'qvDAQ:badArgument');

c = qvDAQ('connected');
qvtest_expect_value(c, 'logical', [1 1], 'connected');
qvtest_check(~c, 'not connected at first');
% An input that a command does not read is refused, not ignored.
qvtest_expect_error(@() qvDAQ('connected', 1, 2, 3), ...
                    'Too many arguments: qvDAQ(''connected'', ...) takes at most 0 after the command name, 3 were given.', ...
                    'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('connect', '127.0.0.1', qvtest_port(), 6, 1), ...
                    'Too many arguments: qvDAQ(''connect'', ...) takes at most 3 after the command name, 4 were given.', ...
                    'qvDAQ:argumentCount');

notConnected = "Server not connected. Use 'qvDAQ('''connect''', ...) first.";
notConnectedId = 'qvAPI:error_32780';
qvtest_expect_error(@() qvDAQ('version'), notConnected, notConnectedId);
qvtest_expect_error(@() qvDAQ('getDouble', '/dev2345/oscs/0/freq'), notConnected, notConnectedId);
% The gate comes before the name is known to be wrong.
qvtest_expect_error(@() qvDAQ('Connect'), notConnected, notConnectedId);

qvtest_expect_error(@() qvDAQ('discoveryFind'), 'Two input arguments needed.', 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('discoveryFind', 'dev1', 'x'), 'Two input arguments needed.', 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('discoveryGet'), 'Two input arguments needed.', 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('discoveryGet', 'dev9999'), 'Device not found.', 'qvDAQ:failed');

% A numeric host fails before anything is printed.
printed = '';
try
  printed = evalc('qvDAQ(''connect'', 5)');
  error('qvtest:noerror', 'connect with a numeric host succeeded');
catch err
  qvtest_check(strcmp(err.message, ['qvDAQ: Failed to get string. Out of memory or not a string argument: ' ...
                                     'the host (argument 2 of qvDAQ(''connect'', ...)).']), ['numeric host: ' err.message]);
  qvtest_check(strcmp(err.identifier, 'qvDAQ:badArgument'), ['numeric host: ' err.identifier]);
end
qvtest_check(isempty(printed), 'nothing printed for a numeric host');

% A port that is not a whole number from 1 to 65535 is refused before anything is printed or
% sent: wrapped or rounded, it would reach another server of the network.
for bad = {70000, -1, NaN, Inf, 8005.7, 65536, 0, int64(70000)}
  printed = '';
  try
    printed = evalc('qvDAQ(''connect'', ''127.0.0.1'', bad{1}, 6)');
    error('qvtest:noerror', 'connect to port %g succeeded', double(bad{1}));
  catch err
    qvtest_check(strcmp(err.identifier, 'qvDAQ:badArgument'), ['port ' num2str(double(bad{1})) ': ' err.identifier]);
    qvtest_check(~isempty(strfind(err.message, 'A port is a whole number from 1 to 65535; ')) && ...
                 ~isempty(strfind(err.message, 'the port (argument 3 of qvDAQ(''connect'', ...)).')), ...
                 ['the text names the port: ' err.message]);
  end
  qvtest_check(isempty(printed) && ~qvDAQ('connected'), 'nothing printed, nothing connected');
end

% A connection that fails printed its version line and leaves the front end unconnected. Nothing
% listens on port 1 of the loopback address.
% Each cause has its code: 0x800A refused, 0x800B host not found, 0x800C the API level.
port = qvtest_port();
causes = {{'127.0.0.1', 1, 6, 'qvAPI:error_32778', 'refused'}, ...
          {'no-such-host.invalid', port, 6, 'qvAPI:error_32779', 'no-such-host.invalid'}, ...
          {'127.0.0.1', port, 99, 'qvAPI:error_32780', 'API level 99'}};
if ~strcmp(qvtest_protocol(), 'binmsg')
  % The Cap'n Proto side, reached through the fallback, takes any API level.
  causes = causes(1:2);
end
for k = 1:numel(causes)
  c = causes{k};
  failed = false;
  try
    evalc('qvDAQ(''connect'', c{1}, c{2}, c{3})');
  catch err
    failed = true;
    qvtest_check(strcmp(err.identifier, c{4}), sprintf('%s: identifier %s, %s', c{5}, err.identifier, err.message));
    qvtest_check(~isempty(strfind(err.message, c{5})) || strcmp(c{5}, 'refused'), ['the text names it: ' err.message]);
  end
  qvtest_check(failed, ['connect fails: ' c{5}]);
  qvtest_check(~qvDAQ('connected'), 'a failed connect leaves the front end unconnected');
end

out = evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port));
qvtest_check(~isempty(regexp(out, sprintf('^qvDAQ version \\S+ \\(\\w{12}\\) accessing server 127.0.0.1 %d\\.\\n$', ...
                                           port), 'once')), ['version line: ' out]);
qvtest_check(qvDAQ('connected'), 'connected after connect');

% A second connect keeps the first connection: silently to the same server, with a warning that
% says how to switch when it names another one (nothing is sent there).
lastwarn('');
out = evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port));
[text, id] = lastwarn();
qvtest_check(isempty(out) && isempty(id), ['a second connect to the same server: ' out text]);
for other = {{'127.0.0.1', port + 1}, {'127.0.0.2', port}}
  lastwarn('');
  qvDAQ('connect', other{1}{:});
  [text, id] = lastwarn();
  qvtest_check(strcmp(id, 'qvAPI:connect_ignored'), ['another server warns: ' id]);
  qvtest_check(~isempty(strfind(text, sprintf('Already connected to 127.0.0.1 %d', port))) && ...
               ~isempty(strfind(text, 'clear qvDAQ')), ['the warning: ' text]);
end
qvtest_check(qvDAQ('connected'), 'still connected');
qvtest_expect_value(qvDAQ('getDouble', '/dev2345/oscs/0/freq'), 'double', [1 1], 'getDouble after reconnect');

% Names match exactly; an unknown name is named as such whatever the number of arguments.
qvtest_expect_error(@() qvDAQ('Connect'), 'Unknown command ''Connect''.', 'qvDAQ:unknownCommand');
qvtest_expect_error(@() qvDAQ('foo'), 'Unknown command ''foo''.', 'qvDAQ:unknownCommand');
qvtest_expect_error(@() qvDAQ('Connect', 1), 'Unknown command ''Connect''.', 'qvDAQ:unknownCommand');
qvtest_expect_error(@() qvDAQ('foo', 1, 2), 'Unknown command ''foo''.', 'qvDAQ:unknownCommand');
qvtest_expect_error(@() qvDAQ('getdouble', '/dev2345/oscs/0/freq'), 'Unknown command ''getdouble''.', 'qvDAQ:unknownCommand');
qvtest_expect_error(@() qvDAQ('getDouble'), 'At least two arguments are needed.', 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('help'), ['At least two arguments are needed. qvDAQ(''help'', path) prints the ' ...
                                        'help of the nodes below path; help qvDAQ lists the commands.'], 'qvDAQ:argumentCount');

% Failures of the session carry their result code in the identifier.
try
  qvDAQ('getDouble', '/dev2345/no/such/node');
  error('qvtest:noerror', 'getDouble of a missing node succeeded');
catch err
  qvtest_check(strcmp(err.identifier, 'qvAPI:error_16387'), ['not found identifier: ' err.identifier]);
end

disp('qvDAQ test passed: qvdaq_entry_test');
