% Multi-device synchronisation as a user drives it through qvDAQ: two BRIXO instruments named in
% one group, the sync started and waited for until the group is monitored, the instruments' sync
% nodes read back, then the sync stopped and the group released.

qvtest_connect();
h = qvDAQ('multiDeviceSyncModule');
qvtest_check(strcmp(class(h), 'uint64'), 'the handle is a uint64');
qvDAQ('set', h, 'group', 2);
qvDAQ('set', h, 'devices', 'dev3001,dev3002');
qvDAQ('execute', h);
qvtest_check(qvDAQ('getInt', h, 'status') == 0, 'idle before the start');

function wait_for_status(h, status, what)
  deadline = time() + 60;
  while qvDAQ('getInt', h, 'status') ~= status
    qvtest_check(time() < deadline, [what, '; message: ', qvDAQ('getString', h, 'message')]);
    pause(0.1);
  end
end

qvDAQ('set', h, 'start', 1);
wait_for_status(h, 2, 'the group is synchronised in time');
message = qvDAQ('getString', h, 'message');
qvtest_check(strcmp(message, 'Sync Done. Monitoring...'), ['message: ', message]);
qvtest_check(qvDAQ('getInt', '/qv/mds/groups/2/locked') ~= 0, 'the module holds the group');
qvtest_check(qvDAQ('getInt', '/qv/mds/groups/2/status') == 2, 'the group reads synchronised');
qvtest_check(strcmp(qvDAQ('getString', '/qv/mds/groups/2/devices'), 'dev3001,dev3002'), 'the group names the devices');
% The first instrument leads on its own clock; the second follows it at the same sync time.
qvtest_check(qvDAQ('getInt', '/dev3001/system/extclk') == 0, 'the first device keeps its own clock');
qvtest_check(qvDAQ('getInt', '/dev3002/system/extclk') == 1 && qvDAQ('getInt', '/dev3002/system/syncenable') == 1, ...
             'the second device follows the external clock');
t1 = qvDAQ('getDouble', '/dev3001/system/synctime');
t2 = qvDAQ('getDouble', '/dev3002/system/synctime');
qvtest_check(t1 == t2 && t1 > 1, sprintf('one sync time, %g and %g', t1, t2));
qvtest_check(qvDAQ('getInt', '/dev3001/system/syncreset') == 0, 'the reset pulse ended');

% Oscillator phases cannot be linked on this family: only the message says so.
qvDAQ('set', h, 'phasesync', 1);
deadline = time() + 30;
while qvDAQ('getInt', h, 'phasesync') ~= 0
  qvtest_check(time() < deadline, 'phasesync is reset');
  pause(0.1);
end
message = qvDAQ('getString', h, 'message');
qvtest_check(strcmp(message, 'Osc sync not supported on BRIXO.'), ['message: ', message]);

qvDAQ('set', h, 'start', 0);
wait_for_status(h, 0, 'the sync stops');
deadline = time() + 30;
while qvDAQ('getInt', '/qv/mds/groups/2/locked') ~= 0
  qvtest_check(time() < deadline, 'the group is released');
  pause(0.1);
end
qvtest_check(strcmp(qvDAQ('getString', h, 'message'), ''), 'the message is cleared by the stop');
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_multi_device_sync_test');
