% A module value outside its range is clamped, and the set warns under qvAPI:warning_clamped,
% naming the parameter, the value given and the value taken; a value in range warns of nothing.

qvtest_connect();
h = qvDAQ('dataAcquisitionModule');
cases = {
  % parameter, value given, value taken, the warning's text ('' for none)
  'type', 99, 8, 'Module parameter /type clamped from 99 to 8.'
  'type', int64(-3), 0, 'Module parameter /type clamped from -3 to 0.'
  'grid/cols', -5, 2, 'Module parameter /grid/cols clamped from -5 to 2.'
  'enable', 2.7, 1, 'Module parameter /enable clamped from 2.7 to 1.'
  'grid/cols', 7, 7, ''
  'type', 1, 1, ''
};
for k = 1:rows(cases)
  [path, given, taken, text] = cases{k, :};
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
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_clamp_warnings_test');
