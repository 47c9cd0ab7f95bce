% The scope module as a user drives it through qvDAQ: subscribe the scope wave, take spectra in FFT
% mode, execute, read until two records were processed, and check the class, size and fields of
% the returned history entries; then pass-through shots keep their raw samples. First of all the
% default mode on the plain waves the simulated server starts with.

1;  % a script file: the function below belongs to it

function h = scope_module(mode, records)
  % A scope module in the mode, run on the scope wave until it processed the records, finished.
  h = qvDAQ('scopeModule');
  qvDAQ('set', h, 'mode', mode);
  qvDAQ('set', h, 'fft/window', 1);
  qvDAQ('set', h, 'historylength', 5);
  qvtest_check(qvDAQ('getInt', h, 'mode') == mode, 'mode reads back');
  qvDAQ('subscribe', h, '/dev2345/scopes/0/wave');
  qvDAQ('execute', h);
  qvDAQ('setInt', '/dev2345/scopes/0/enable', 1);
  for k = 1:600
    if qvDAQ('getInt', h, 'records') >= records
      break;
    end
    pause(0.05);
  end
  qvtest_check(qvDAQ('getInt', h, 'records') >= records, 'records counts processed shots');
  qvDAQ('finish', h);
  qvDAQ('setInt', '/dev2345/scopes/0/enable', 0);
end

qvtest_connect();
len = 256;
qvDAQ('setInt', '/dev2345/scopes/0/length', len);
qvDAQ('setDouble', '/dev2345/oscs/0/freq', 1e6);

% The simulated server as it starts: its plain waves average in the default mode.
qvtest_check(qvDAQ('getInt', '/qv/sim/scope/blocks') == 0, 'the simulated server sends plain waves');
h = scope_module(1, 2);
r = qvDAQ('read', h);
w = r.dev2345.scopes.wave;
qvtest_check(iscell(w) && numel(w) >= 2, sprintf('averaged entries, %d of them', numel(w)));
qvtest_expect_value(w{1}.wave, 'single', [len 1], 'an averaged shot of one channel');
peak = max(abs(double(w{end}.wave(:))));
qvtest_check(peak > 0.2 && peak <= 0.5, sprintf('averaged samples in physical units, peak %g', peak));
qvDAQ('clear', h);

% Records with segment information, one block per segment, as instruments send them above API
% level 4: the averaging and FFT modes need the record's segment count.
qvDAQ('setInt', '/qv/sim/scope/blocks', 1);
qvtest_check(qvDAQ('getInt', '/qv/sim/scope/blocks') == 1, 'the simulated server sends blocks');
qvDAQ('sync');

h = scope_module(3, 2);
r = qvDAQ('read', h);
qvtest_check(isfield(r, 'dev2345'), 'the read holds the device');
w = r.dev2345.scopes.wave;
qvtest_check(iscell(w) && numel(w) >= 1 && numel(w) <= 5, 'history entries as a cell array');
e = w{1};
qvtest_expect_fields(e, {'header', 'wave', 'timestamp', 'triggertimestamp', 'dt', 'channelenable', ...
                         'channelinput', 'triggerenable', 'triggerinput', 'channelbwlimit', 'channelmath', ...
                         'channelscaling', 'channeloffset', 'sequencenumber', 'segmentnumber', 'blocknumber', ...
                         'totalsamples', 'datatransfermode', 'blockmarker', 'flags', 'sampleformat'}, 'scope entry');
qvtest_expect_value(e.wave, 'single', [len / 2 1], 'spectrum of one channel');
qvtest_check(e.totalsamples == len / 2, 'totalsamples counts bins');
qvtest_check(bitand(double(e.channelmath(1)), 2) == 2, 'channelmath marks a spectrum');
qvtest_check(e.sampleformat == 2, 'spectra are float');
qvtest_check(bitand(e.header.flags, uint32(1)) == 1, 'the entry is finished');
qvDAQ('clear', h);

h = scope_module(0, 1);
r = qvDAQ('read', h);
e = r.dev2345.scopes.wave{1};
qvtest_expect_value(e.wave, 'int16', [len 1], 'a raw shot of one channel');
% A shot of one block passes through untouched: raw samples of the simulated amplitude 16383.
peak = max(abs(double(e.wave(:))));
qvtest_check(peak > 8000 && peak <= 16383, sprintf('raw samples, peak %g', peak));
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_scope_module_test');
