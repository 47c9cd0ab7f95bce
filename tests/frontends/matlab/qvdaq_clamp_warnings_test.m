% A module value outside its range is clamped, and the set warns under qvAPI:warning_clamped,
% naming the parameter, the value given and the value taken; a value in range warns of nothing.
% A value the module corrects warns with the value it keeps. A value that no clamp can make an
% option of is refused.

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
  daq, 'eventcount/mode', 0, 1, 'Module parameter /eventcount/mode clamped from 0 to 1.'
  daq, 'grid/mode', 5, 4, 'Module parameter /grid/mode clamped from 5 to 4.'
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
% A duration shorter than the grid's columns take is raised to it after the clamp: the warning
% names the value a get returns, not the clamp's bound, after the settings made before it.
qvDAQ('set', daq, 'device', 'dev2345');
settings = {'grid/mode', 2; 'grid/cols', 2; 'grid/rows', 3; 'type', 0};
for k = 1:rows(settings)
  qvDAQ('set', daq, settings{k, :});
end
lastwarn('', '');
qvDAQ('set', daq, 'duration', -1);
[message, identifier] = lastwarn();
if strncmp(message, 'qvDAQ: ', 7)
  message = message(8:end);  % the host's prefix
end
taken = qvDAQ('getDouble', daq, 'duration');
qvtest_check(abs(taken - 2 / 60e6) < 1e-20, sprintf('duration: %g taken', taken));
qvtest_check(strcmp(identifier, 'qvAPI:warning_clamped'), ['duration: identifier ' identifier]);
qvtest_check(strcmp(message, sprintf('Module parameter /duration clamped from -1 to %g.', taken)), ...
             ['duration: ' message]);
% A value between two options, or that is no number, is refused by its set, which names it;
% the value in use stays.
refusals = {
  daq, 'grid/mode', 3, 'The value 3 is not accepted for grid/mode.'
  daq, 'level', NaN, 'The value nan is not accepted for level.'
  daq, 'type', NaN, 'The value nan is not accepted for type.'
  sweep, 'settling/time', NaN, 'The value nan is not accepted for settling/time.'
  sweep, 'stop', Inf, 'The value inf is not accepted for stop.'
};
for k = 1:rows(refusals)
  [h, path, given, text] = refusals{k, :};
  before = qvDAQ('getDouble', h, path);
  qvtest_expect_error(@() qvDAQ('set', h, path, given), text, 'qvAPI:error_32799');
  qvtest_check(qvDAQ('getDouble', h, path) == before, sprintf('%s: %g kept', path, before));
end
qvDAQ('clear', daq);
qvDAQ('clear', sweep);

disp('qvDAQ test passed: qvdaq_clamp_warnings_test');
