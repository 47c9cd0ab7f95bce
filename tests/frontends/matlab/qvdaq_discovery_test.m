% The discovery commands, inside a network namespace with only the loopback interface, where an
% answerer announces one data server with the simulated devices DEV2345 and DEV8047.

ids = qvDAQ('discoveryFindAll');
qvtest_expect_value(ids, 'cell', [1 2], 'discoveryFindAll');
qvtest_check(isequal(ids, {'DEV2345', 'DEV8047'}), ['discoveryFindAll ids: ' strjoin(ids, ', ')]);
qvtest_check(~qvDAQ('connected'), 'discovery works without a connection');

id = qvDAQ('discoveryFind', 'dev2345');
qvtest_expect_value(id, 'char', [1 7], 'discoveryFind');
qvtest_check(strcmp(id, 'DEV2345'), ['discoveryFind id ' id]);

d = qvDAQ('discoveryGet', 'dev2345');
qvtest_expect_fields(d, {'timestamp', 'deviceid', 'devicetype', 'serveraddress', 'serverport', 'apilevel', ...
                         'serverversion', 'minclientrev', 'discoverable', 'interfaces', 'connected', 'available', ...
                         'owner', 'status', 'statusflags', 'options', 'firmwarerev', 'minserverrev'}, 'discoveryGet');
qvtest_expect_value(d, 'struct', [1 1], 'discoveryGet');
classes = {'timestamp', 'uint64'; 'deviceid', 'char'; 'devicetype', 'char'; 'serveraddress', 'char';
           'serverport', 'double'; 'apilevel', 'double'; 'serverversion', 'char'; 'minclientrev', 'uint32';
           'discoverable', 'logical'; 'interfaces', 'cell'; 'connected', 'char'; 'available', 'logical';
           'owner', 'char'; 'status', 'char'; 'statusflags', 'uint32'; 'options', 'cell';
           'firmwarerev', 'uint32'; 'minserverrev', 'uint32'};
for k = 1:size(classes, 1)
  qvtest_check(strcmp(class(d.(classes{k, 1})), classes{k, 2}), ...
               sprintf('discoveryGet %s is %s', classes{k, 1}, class(d.(classes{k, 1}))));
end
qvtest_check(strcmp(d.deviceid, 'DEV2345') && strcmp(d.devicetype, 'DORNIKLI'), 'discoveryGet identity');
qvtest_check(strcmp(d.serveraddress, '127.0.0.1') && d.serverport == 8004 && d.apilevel == 6, ...
             'discoveryGet server');
% The device record lists its interfaces by preference.
qvtest_check(isequal(d.interfaces, {'USB', '1GbE'}) && isequal(d.options, {'MF', 'PID'}), ...
             'discoveryGet interfaces and options');
qvtest_check(strcmp(d.owner, 'lab-pc') && d.statusflags == 2 && d.firmwarerev == 71000, 'discoveryGet status');
qvtest_check(d.minclientrev == 41000 && d.minserverrev == 22000, 'discoveryGet revisions');

qvtest_expect_error(@() qvDAQ('discoveryGet', 'dev9999'), 'Device not found.', 'qvDAQ:failed');

disp('qvDAQ test passed: qvdaq_discovery_test');
