% An impedance compensation as a user drives it from qvDAQ: the simulated instrument's short and
% open standards connected in turn, each step started with 'calibrate' and waited for, the status
% reaching the expected one, the compensation transferred to the instrument, and the messages read.

qvtest_connect();
% The analyser's voltage demodulator.
qvDAQ('setInt', '/dev2345/demods/1/enable', 1);
h = qvDAQ('impedanceModule');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('execute', h);
qvDAQ('set', h, 'mode', 3);
qvDAQ('set', h, 'freq/start', 1000);
qvDAQ('set', h, 'freq/stop', 1900);
qvDAQ('set', h, 'freq/samplecount', 3);
qvtest_check(qvDAQ('getInt', h, 'expectedstatus') == 3, 'mode SO expects the short and the open');

function run_command(h, command)
  qvDAQ('set', h, command, 1);
  deadline = time() + 120;
  while qvDAQ('getInt', h, command) ~= 0
    qvtest_check(time() < deadline, [command ' ended in time']);
    pause(0.25);
  end
end

steps = {1, 'SHORT', 1; 2, 'OPEN', 3};
for k = 1:rows(steps)
  qvDAQ('setInt', '/qv/sim/impedance/standard', steps{k, 1});
  run_command(h, 'calibrate');
  m = qvDAQ('getString', h, 'message');
  qvtest_check(qvDAQ('getInt', h, 'status') == steps{k, 3}, sprintf('status %d after %s: %s', ...
               qvDAQ('getInt', h, 'status'), steps{k, 2}, m));
  qvtest_check(~isempty(strfind(m, ['Calibration step ' steps{k, 2} ' successfully finished.'])), m);
end
qvtest_check(qvDAQ('progress', h) == 1, 'the last step reports its end');

run_command(h, 'todevice');
m = qvDAQ('getString', h, 'message');
qvtest_check(~isempty(strfind(m, 'Transfer to device succeeded.')), m);
qvtest_check(qvDAQ('getInt', '/dev2345/imps/0/calib/user/enable') == 1, 'the user compensation is in use');
qvtest_check(qvDAQ('getInt', '/dev2345/system/impedance/calib/user/valid') == 1, 'the instrument holds it');

qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_impedance_test');
