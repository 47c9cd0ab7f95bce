% Every session and node command: the class, size and fields of its result, against the simulated
% data server (dev2345, a DORNIKLI lock-in amplifier, and dev8047, a FENVIKSG4 signal generator).

qvtest_connect();
atLeastThree = 'At least three arguments are needed.';

% Commands without arguments.
qvtest_check(nargout_of('logOff') == 0, 'logOff returns nothing');
level = qvDAQ('getConnectionAPILevel');
qvtest_expect_value(level, 'uint64', [1 1], 'getConnectionAPILevel');
qvtest_check(level == 6, 'API level 6');
qvDAQ('update');
qvDAQ('flush');
qvDAQ('sync');
v = qvDAQ('version');
qvtest_expect_value(v, 'char', [1 5], 'version');
qvtest_check(strcmp(v, '23.02'), ['version text ' v]);
h = qvDAQ('commitHash');
qvtest_expect_value(h, 'char', [1 40], 'commitHash');
qvtest_check(all(isstrprop(h, 'xdigit')), 'commitHash is hexadecimal');
qvtest_expect_value(qvDAQ('revision'), 'int64', [1 1], 'revision');

% Logging: the log files carry this front end's name. A user name of its own gives this run a log
% folder that no other process writes into.
user = getenv('USER');
runUser = sprintf('qvtest%d', randi(1e9));
setenv('USER', runUser);
token = sprintf('qvDAQ node commands test %d', randi(1e9));
qvDAQ('setDebugLevel', 4);
qvDAQ('writeDebugLog', 4, token);
setenv('USER', user);
folder = fullfile('/tmp', ['qvDAQLog_' runUser]);
logs = dir(fullfile(folder, '*.log'));
qvtest_check(numel(logs) == 1 && strncmp(logs(1).name, 'qvDAQ_', 6), 'one log file, named after qvDAQ');
qvtest_check(~isempty(strfind(fileread(fullfile(folder, logs(1).name)), token)), 'writeDebugLog reaches the log file');
confirm_recursive_rmdir(false);
rmdir(folder, 's');
qvtest_expect_error(@() qvDAQ('writeDebugLog', 4), atLeastThree, 'qvDAQ:argumentCount');

% Listing and help.
paths = qvDAQ('listNodes', '/dev2345/oscs/*/freq');
qvtest_expect_value(paths, 'cell', [1 2], 'listNodes');
qvtest_check(all(cellfun(@ischar, paths)), 'listNodes gives char rows');
qvtest_check(strcmpi(paths{1}, '/dev2345/oscs/0/freq'), ['listNodes first path ' paths{1}]);
qvtest_expect_value(qvDAQ('listNodes', '/dev2345/oscs/*/freq', 0), 'cell', [1 2], 'listNodes with flags');
json = qvDAQ('listNodesJSON', '/dev2345/oscs/0/freq');
qvtest_check(ischar(json) && size(json, 1) == 1 && json(1) == '{', 'listNodesJSON gives a JSON row');
text = evalc('qvDAQ(''help'', ''/dev2345/oscs/0/freq'')');
qvtest_check(~isempty(strfind(lower(text), '/dev2345/oscs/0/freq')), ['help text: ' text]);
qvtest_expect_error(@() qvDAQ('help', '/dev2345/no/such/node'), ...
                    ['QVAPINotFoundException with status code: 16387 - Value or node not found. ' ...
                     'Extended information: Path ''/dev2345/no/such/node''.'], 'qvAPI:error_16387');
% "help qvDAQ" reads the help text beside the module; calls still reach the module.
usage = evalc('help qvDAQ');
for line = {'qvDAQ(''connect'', host, port, apiLevel)', 'data = qvDAQ(''poll'', seconds, timeoutMs, flags)', ...
            'Example:', 'x = data.dev2345.demods(1).sample.x;'}
  qvtest_check(~isempty(strfind(usage, line{1})), ['help qvDAQ lacks: ' line{1}]);
end
qvtest_check(~isempty(strfind(which('qvDAQ'), 'qvDAQ.mex')), ['qvDAQ is ' which('qvDAQ')]);

% Reads.
tb = qvDAQ('getTimeBase', '/dev2345/demods/0/sample');
qvtest_expect_value(tb, 'double', [1 1], 'getTimeBase');
qvtest_check(abs(tb - 1 / 60e6) < 1e-18, 'time base of dev2345');
if strcmp(qvtest_protocol(), 'binmsg')
  s = qvDAQ('getSample', '/dev2345/demods/0/sample');
  qvtest_expect_fields(s, {'timestamp', 'x', 'y', 'frequency', 'phase', 'bits', 'trigger', 'auxin0', 'auxin1'}, ...
                       'getSample');
  qvtest_expect_value(s.timestamp, 'uint64', [1 1], 'getSample timestamp');
  qvtest_expect_value(s.bits, 'uint32', [1 1], 'getSample bits');
  qvtest_check(s.frequency == 1e5 && s.auxin0 == 0.25, 'getSample values');
  d = qvDAQ('getDIO', '/dev2345/dios/0/input');
  qvtest_expect_fields(d, {'timestamp', 'bits'}, 'getDIO');
  qvtest_expect_value(d.bits, 'uint32', [1 1], 'getDIO bits');
  a = qvDAQ('getAuxInSample', '/dev2345/auxins/0/sample');
  qvtest_expect_fields(a, {'timestamp', 'ch0', 'ch1'}, 'getAuxInSample');
  qvtest_check(a.ch0 == 0.25 && a.ch1 == 0.5, 'getAuxInSample values');
else
  % The Cap'n Proto connection has no single-sample reads.
  qvtest_expect_error(@() qvDAQ('getSample', '/dev2345/demods/0/sample'), 'Not implemented.');
  qvtest_expect_error(@() qvDAQ('getDIO', '/dev2345/dios/0/input'), 'Not implemented.');
  qvtest_expect_error(@() qvDAQ('getAuxInSample', '/dev2345/auxins/0/sample'), 'Not implemented.');
end
f = qvDAQ('getDouble', '/dev2345/oscs/0/freq');
qvtest_expect_value(f, 'double', [1 1], 'getDouble');
qvtest_check(f == 1e5, 'getDouble value');
z = qvDAQ('getComplex', '/dev8047/sigouts/0/iqgain');
qvtest_expect_value(z, 'double', [1 1], 'getComplex');
qvtest_check(~isreal(z) || z == 1, 'getComplex gives a complex double');
qvtest_check(real(z) == 1 && imag(z) == 0, 'getComplex value');
e = qvDAQ('getInt', '/dev2345/demods/0/enable');
qvtest_expect_value(e, 'int64', [1 1], 'getInt');
qvDAQ('echoDevice', 'dev2345');
b = qvDAQ('getByte', '/dev2345/system/fwlog');
qvtest_expect_value(b, 'char', [1 7], 'getByte');
qvtest_check(strcmp(b, 'boot ok'), 'getByte text');
t = qvDAQ('getString', '/dev2345/features/devtype');
qvtest_check(strcmp(t, 'DORNIKLI'), ['getString ' t]);

% Writes.
qvtest_expect_error(@() qvDAQ('setDouble', '/dev2345/oscs/1/freq'), atLeastThree, 'qvDAQ:argumentCount');
qvtest_check(nargout_of('setDouble', '/dev2345/oscs/1/freq', 150e3) == 0, 'setDouble returns nothing');
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/1/freq') == 150e3, 'setDouble wrote the value');
granted = qvDAQ('syncSetDouble', '/dev2345/demods/1/rate', 999);
qvtest_expect_value(granted, 'double', [1 1], 'syncSetDouble');
if strcmp(qvtest_protocol(), 'binmsg')
  qvtest_check(abs(granted - 60e6 / round(60e6 / 999)) < 1e-9, 'syncSetDouble gives the acknowledged rate');
else
  % A Cap'n Proto server acknowledges no value: the session hands back the one it set.
  qvtest_check(granted == 999, 'syncSetDouble gives the value set');
end
qvDAQ('setComplex', '/dev8047/sigouts/1/iqgain', 0.5 - 0.25i);
qvtest_check(qvDAQ('getComplex', '/dev8047/sigouts/1/iqgain') == 0.5 - 0.25i, 'setComplex wrote the value');
qvDAQ('setInt', '/dev2345/dios/0/output', 5);
qvtest_check(qvDAQ('getInt', '/dev2345/dios/0/output') == 5, 'setInt wrote the value');
acknowledged = qvDAQ('syncSetInt', '/dev2345/demods/1/order', 4);
qvtest_expect_value(acknowledged, 'int64', [1 1], 'syncSetInt');
qvtest_check(acknowledged == 4, 'syncSetInt value');
qvDAQ('setByte', '/dev8047/awgs/0/commandtable/data', uint8([65 66 67]));
qvtest_check(strcmp(qvDAQ('getByte', '/dev8047/awgs/0/commandtable/data'), 'ABC'), 'setByte wrote the bytes');
qvDAQ('setString', '/dev8047/awgs/0/sequencer/program', 'playWave(w);');
qvtest_check(strcmp(qvDAQ('getString', '/dev8047/awgs/0/sequencer/program'), 'playWave(w);'), 'setString');
qvDAQ('syncSetString', '/dev8047/awgs/1/sequencer/program', 'wait(1);');
qvtest_check(strcmp(qvDAQ('getString', '/dev8047/awgs/1/sequencer/program'), 'wait(1);'), 'syncSetString');
qvDAQ('asyncSetString', '/dev8047/awgs/1/sequencer/program', 'wait(2);');
qvDAQ('sync');
qvtest_check(strcmp(qvDAQ('getString', '/dev8047/awgs/1/sequencer/program'), 'wait(2);'), 'asyncSetString');
qvDAQ('setVector', '/dev8047/awgs/0/waveform/waves/0', int16([1 -1 3]));
qvtest_expect_error(@() qvDAQ('setVector', '/dev8047/awgs/*/waveform/waves/0', uint16(1)), ...
                    'Setting vector to wildcard paths is not supported.');

% Subscriptions and polls.
qvDAQ('subscribe', '/dev2345/demods/0/sample');
qvDAQ('unsubscribe', '/dev2345/demods/0/sample');
qvDAQ('getAsEvent', '/dev2345/oscs/0/freq');
ev = qvDAQ('pollEvent', 1000);
qvtest_check(isstruct(ev) || isnumeric(ev), 'pollEvent gives a node value');
qvDAQ('poll', 0.05, 10);
qvtest_expect_error(@() qvDAQ('poll', 0.1), atLeastThree, 'qvDAQ:argumentCount');

% An argument that a command would not read is refused, before anything is sent.
tooMany = {{'getDouble', 1, {'/dev2345/oscs/0/freq', 1}}, ...
           {'poll', 3, {0.05, 10, 0, 5}}, ...
           {'setDouble', 2, {'/dev2345/oscs/0/freq', 5, 6}}, ...
           {'subscribe', 1, {'/dev2345/demods/0/sample', 1}}, ...
           {'listNodes', 2, {'/dev2345/oscs', 0, 1}}, ...
           {'sync', 0, {1}}};
for k = 1:numel(tooMany)
  c = tooMany{k};
  qvtest_expect_error(@() qvDAQ(c{1}, c{3}{:}), ...
                      sprintf('Too many arguments: qvDAQ(''%s'', ...) takes at most %d after the command name, %d were given.', ...
                              c{1}, c{2}, numel(c{3})), 'qvDAQ:argumentCount');
end
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') ~= 5, 'the refused set was not sent');

% Subtree reads give result trees, the whole subtree below a branch over both protocols.
g = qvDAQ('get', '/dev2345/oscs');
qvtest_expect_fields(g, {'dev2345'}, 'get');
qvtest_expect_fields(g.dev2345, {'oscs'}, 'get dev2345');
qvtest_expect_value(g.dev2345.oscs, 'struct', [1 2], 'get oscs');
qvtest_expect_fields(g.dev2345.oscs, {'freq'}, 'get oscs fields');
w = qvDAQ('get', '/dev8047/awgs/0/waveform/waves/0');
vec = w.dev8047.awgs.waveform.waves.value.vector;
qvtest_expect_value(vec, 'uint16', [1 3], 'vector written by setVector');
qvtest_check(isequal(vec, uint16([1 65535 3])), 'setVector sends the bits of int16 unchanged');
device = qvDAQ('get', '/dev2345', 0);
qvtest_check(all(isfield(device.dev2345, {'oscs', 'demods', 'sigouts', 'features'})), 'get of a device');
qvtest_check(numel(device.dev2345.demods) == 4 && isfield(device.dev2345.demods(4), 'sample'), ...
             'get of a device with flags 0 reads every node below it');
settings = qvDAQ('get', '/dev2345');
qvtest_check(isfield(settings.dev2345.demods(4), 'rate') && ~isfield(settings.dev2345.demods(4), 'sample'), ...
             'get of a device reads its settings');
qvtest_expect_error(@() qvDAQ('get', '/dev2345/no/such/branch', 0), ...
                    ['QVAPINotFoundException with status code: 16387 - Value or node not found. ' ...
                     'Extended information: Path ''/dev2345/no/such/branch''.'], 'qvAPI:error_16387');

% A write to a read-only node says so, whatever the protocol.
qvtest_expect_error(@() qvDAQ('setString', '/dev2345/features/devtype', 'X'), ...
                    ['QVAPIServerException with status code: 32787 - Attempt to set a read-only node. ' ...
                     'Extended information: Node /dev2345/features/devtype is read-only.'], 'qvAPI:error_32787');
qvtest_check(strcmp(qvDAQ('getString', '/dev2345/features/devtype'), 'DORNIKLI'), 'the read-only node kept its value');

% Transactions of "set".
qvDAQ('set', {'/dev2345/oscs/0/freq', 123e3; '/dev2345/dios/0/output', int64(9); ...
              '/dev8047/sigouts/2/iqgain', 2 + 1i; '/dev8047/awgs/0/sequencer/program', 'x'});
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') == 123e3, 'set row 1');
qvtest_check(qvDAQ('getInt', '/dev2345/dios/0/output') == 9, 'set row 2');
qvtest_check(qvDAQ('getComplex', '/dev8047/sigouts/2/iqgain') == 2 + 1i, 'set row 3');
qvtest_check(strcmp(qvDAQ('getString', '/dev8047/awgs/0/sequencer/program'), 'x'), 'set row 4');
% A failed row sends nothing and leaves no transaction open: the next write is sent at once.
qvtest_expect_error(@() qvDAQ('set', {'/dev2345/oscs/0/freq', 50e3; '/dev2345/oscs/1/freq', true}), ...
                    'Not supported data type for set command.', 'qvDAQ:badArgument');
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') == 123e3, 'the rows before a failed row were not sent');
qvDAQ('setDouble', '/dev2345/oscs/0/freq', 100e3);
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') == 100e3, 'a write after a failed set is sent at once');
% Every row stands on its own, over both protocols: the rows the server accepts are applied,
% before and after a refused one, and the error names the refused row's path once.
qvtest_expect_error(@() qvDAQ('set', {'/dev2345/oscs/0/freq', 77e3; '/dev2345/no/such/node', 1}), ...
                    ['QVAPINotFoundException with status code: 16387 - Value or node not found. ' ...
                     'Extended information: Path ''/dev2345/no/such/node''.'], 'qvAPI:error_16387');
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') == 77e3, 'the row before a path that names nothing is applied');
qvtest_expect_error(@() qvDAQ('set', {'/dev2345/oscs/0/freq', 78e3; '/dev2345/system/properties/timebase', 1; ...
                                      '/dev2345/dios/0/output', int64(3)}), ...
                    ['QVAPIServerException with status code: 32787 - Attempt to set a read-only node. ' ...
                     'Extended information: Node /dev2345/system/properties/timebase is read-only.'], ...
                    'qvAPI:error_32787');
qvtest_check(qvDAQ('getDouble', '/dev2345/oscs/0/freq') == 78e3, 'the row before a refused one is applied');
qvtest_check(qvDAQ('getInt', '/dev2345/dios/0/output') == 3, 'the row after a refused one is applied');
qvtest_expect_error(@() qvDAQ('set', {'/a', 1, 2}), 'Cell array must have two columns path and value for each row.', 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('set', struct('a', 1)), 'Single parameter must be a cell object.', 'qvDAQ:badArgument');
qvtest_expect_error(@() qvDAQ('set', {'/a', 1}, 2), 'Illegal number of arguments.', 'qvDAQ:argumentCount');

% Devices.
qvDAQ('connectDevice', 'dev2345', '1GbE');
qvDAQ('connectDevice', 'dev2345', '1GbE', '');
qvDAQ('disconnectDevice', 'dev8047');
qvtest_expect_error(@() qvDAQ('connectDevice', 'dev2345'), atLeastThree, 'qvDAQ:argumentCount');
qvtest_expect_error(@() qvDAQ('programRT', 'dev2345', '/nonexistent/program.mem'), ...
                    'Cannot read the real-time program file ''/nonexistent/program.mem''.', 'qvDAQ:failed');

% Command log.
logFile = [tempname() '.log'];
qvDAQ('logOn', 1, logFile);
qvDAQ('getDouble', '/dev2345/oscs/0/freq');
qvDAQ('logOff');
qvtest_check(exist(logFile, 'file') == 2, 'logOn writes its file');
delete(logFile);

% Bit conversions.
x = qvDAQ('UINT32toFLOAT', uint32(1065353216));
qvtest_expect_value(x, 'double', [1 1], 'UINT32toFLOAT');
qvtest_check(x == 1 && qvDAQ('UINT32toFLOAT', 0) == 0, 'UINT32toFLOAT values');
u = qvDAQ('FLOATtoUINT32', 1.0);
qvtest_expect_value(u, 'uint32', [1 1], 'FLOATtoUINT32');
qvtest_check(u == 1065353216, 'FLOATtoUINT32 of 1');
qvtest_check(qvDAQ('FLOATtoUINT32', 0.1) == typecast(single(0.1), 'uint32'), 'FLOATtoUINT32 of 0.1');

disp('qvDAQ test passed: qvdaq_node_commands_test');
