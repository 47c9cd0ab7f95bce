% The scope module as a user drives it through qvDAQ: subscribe the scope wave, take spectra in FFT
% mode, execute, read until two records were processed, and check the class, size and fields of
% the returned history entries; then pass-through shots keep their raw samples.

qvtest_connect();
len = 256;
qvDAQ('setInt', '/dev2345/scopes/0/length', len);
qvDAQ('setDouble', '/dev2345/oscs/0/freq', 1e6);
% Records with segment information, one block per segment, as instruments send them above API
% level 4: the averaging and FFT modes need the record's segment count.
qvDAQ('setInt', '/qv/sim/scope/blocks', 1);
qvtest_check(qvDAQ('getInt', '/qv/sim/scope/blocks') == 1, 'the simulated server sends blocks');
qvDAQ('sync');

h = qvDAQ('scopeModule');
qvDAQ('set', h, 'mode', 3);
qvDAQ('set', h, 'fft/window', 1);
qvDAQ('set', h, 'historylength', 5);
qvtest_check(qvDAQ('getInt', h, 'mode') == 3, 'mode reads back');
qvDAQ('subscribe', h, '/dev2345/scopes/0/wave');
qvDAQ('execute', h);
qvDAQ('setInt', '/dev2345/scopes/0/enable', 1);
for k = 1:600
  if qvDAQ('getInt', h, 'records') >= 2
    break;
  end
  pause(0.05);
end
qvtest_check(qvDAQ('getInt', h, 'records') >= 2, 'records counts processed shots');
qvDAQ('finish', h);
qvDAQ('setInt', '/dev2345/scopes/0/enable', 0);
r = qvDAQ('read', h);
qvtest_check(isfield(r, 'dev2345'), 'the read holds the device');
w = r.dev2345.scopes.wave;
qvtest_check(iscell(w) && numel(w) >= 1 && numel(w) <= 5, 'history entries as a cell array');
e = w{1};
qvtest_expect_fields(e, {'header', 'wave', 'timestamp', 'triggertimestamp', 'dt', 'channelenable', ...
                         'channelinput', 'triggerenable', 'triggerinput', 'channelbwlimit', 'channelmath', ...
                         'channelscaling', 'channeloffset', 'sequencenumber', 'segmentnumber', 'blocknumber', ...
                         'totalsamples', 'datatransfermode', 'blockmarker', 'flags', 'sampleformat'}, 'scope entry');
qvtest_check(isa(e.wave, 'single') || isa(e.wave, 'double'), ['spectrum class ' class(e.wave)]);
qvtest_check(numel(e.wave) == len / 2, sprintf('spectrum of %d bins, got %d', len / 2, numel(e.wave)));
qvtest_check(e.totalsamples == len / 2, 'totalsamples counts bins');
qvtest_check(bitand(double(e.channelmath(1)), 2) == 2, 'channelmath marks a spectrum');
qvtest_check(e.sampleformat == 2, 'spectra are float');
qvtest_check(bitand(e.header.flags, uint32(1)) == 1, 'the entry is finished');
qvDAQ('clear', h);

h = qvDAQ('scopeModule');
qvDAQ('set', h, 'mode', 0);
qvDAQ('subscribe', h, '/dev2345/scopes/0/wave');
qvDAQ('execute', h);
qvDAQ('setInt', '/dev2345/scopes/0/enable', 1);
for k = 1:600
  if qvDAQ('getInt', h, 'records') >= 1
    break;
  end
  pause(0.05);
end
qvDAQ('finish', h);
qvDAQ('setInt', '/dev2345/scopes/0/enable', 0);
r = qvDAQ('read', h);
e = r.dev2345.scopes.wave{1};
qvtest_check(numel(e.wave) == len, sprintf('a raw shot of %d samples, got %d', len, numel(e.wave)));
% A shot of one block passes through untouched: raw samples of the simulated amplitude 16383.
peak = max(abs(double(e.wave(:))));
qvtest_check(peak > 8000 && peak <= 16383, sprintf('raw samples, peak %g', peak));
qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_scope_module_test');
