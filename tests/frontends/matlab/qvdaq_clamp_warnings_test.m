% A module value outside its range is clamped, and the set warns under qvAPI:warning_clamped,
% naming the parameter, the value given and the value taken; a value in range warns of nothing.

qvtest_connect();
daq = qvDAQ('dataAcquisitionModule');
sweep = qvDAQ('sweep');
qvDAQ('set', sweep, 'device', 'dev2345');
cases = {
  % module, parameter, value given, value taken, the warning's text ('' for none)
  daq, 'type', 99, 8, 'Module parameter /type clamped from 99 to 8.'
  daq, 'type', int64(-3), 0, 'Module parameter /type clamped from -3 to 0.'
  daq, 'grid/cols', -5, 2, 'Module parameter /grid/cols clamped from -5 to 2.'
  daq, 'enable', 2.7, 1, 'Module parameter /enable clamped from 2.7 to 1.'
  daq, 'grid/cols', 7, 7, ''
  daq, 'type', 1, 1, ''
  sweep, 'samplecount', 1, 2, 'Module parameter /samplecount clamped from 1 to 2.'
  sweep, 'loopcount', int64(5000), 1000, 'Module parameter /loopcount clamped from 5000 to 1000.'
  sweep, 'xmapping', 2.7, 1, 'Module parameter /xmapping clamped from 2.7 to 1.'
  sweep, 'samplecount', 61, 61, ''
};
for k = 1:rows(cases)
  [h, path, given, taken, text] = cases{k, :};
  lastwarn('', '');
  qvDAQ('set', h, path, given);
  [message, identifier] = lastwarn();
  if strncmp(message, 'qvDAQ: ', 7)
    message = message(8:end);  % the host's prefix
  end
  what = sprintf('%s set to %s', path, num2str(given));
  if isempty(text)
    qvtest_check(isempty(identifier), [what ': no warning, got ' identifier ' ' message]);
  else
    qvtest_check(strcmp(identifier, 'qvAPI:warning_clamped'), [what ': identifier ' identifier]);
    qvtest_check(strcmp(message, text), [what ': ' message]);
  end
  deadline = time() + 30;
  while qvDAQ('getInt', h, path) ~= taken && time() < deadline
    pause(0.05);
  end
  qvtest_check(qvDAQ('getInt', h, path) == taken, sprintf('%s: %d taken', what, taken));
end
qvDAQ('clear', daq);
qvDAQ('clear', sweep);

disp('qvDAQ test passed: qvdaq_clamp_warnings_test');
