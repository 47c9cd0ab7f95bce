% A Bode plot of the simulated resonator, scripted as a user would: a logarithmic frequency sweep of
% demodulator 0 of dev2345 with the sweep module, then the magnitude and phase it measured; then a
% sweep whose stream loses samples, whose read warns of them.

qvtest_connect();
centre = 12345;
q = 8;
gain = 1;
qvDAQ('setDouble', '/qv/sim/resonator/centerfreq', centre);
qvDAQ('setDouble', '/qv/sim/resonator/q', q);
qvDAQ('setDouble', '/qv/sim/resonator/gain', gain);
drive = qvDAQ('getDouble', '/dev2345/sigouts/0/amplitudes/0');

h = qvDAQ('sweep');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'gridnode', 'oscs/0/freq');
qvDAQ('set', h, 'start', 4e3);
qvDAQ('set', h, 'stop', 4e4);
qvDAQ('set', h, 'samplecount', 61);
qvDAQ('set', h, 'xmapping', 1);
qvDAQ('subscribe', h, '/dev2345/demods/0/sample');
qvtest_run_to_end(h, 'Bode sweep');

lastwarn('');
r = qvDAQ('read', h);
qvtest_check(isempty(lastwarn()), ['a sweep without loss reads without a warning: ' lastwarn()]);
qvtest_expect_fields(r.dev2345, {'demods'}, 'the sweep result');
s = r.dev2345.demods(1).sample;
if iscell(s)
  s = s{end};
end
qvtest_check(numel(s.grid) == 61 && all(isfinite(s.grid)), 'one value per grid point');
qvtest_check(max(abs(s.grid - logspace(log10(4e3), log10(4e4), 61)) ./ s.grid) < 1e-12, ...
             'a logarithmic grid');

% The magnitude peaks at the resonance, within one grid step.
[~, k] = max(s.r);
step = s.grid(min(k + 1, end)) / s.grid(k);
qvtest_check(s.grid(k) / centre <= step && centre / s.grid(k) <= step, ...
             sprintf('magnitude peak at %g Hz, resonance at %g Hz', s.grid(k), centre));

% Magnitude and phase follow the model H(f) = gain / (1 + i q (f / centre - centre / f)).
f = s.grid;
H = drive * gain ./ (1 + 1i * q * (f / centre - centre ./ f));
qvtest_check(max(abs(s.r - abs(H))) < 0.01 * drive * gain, 'magnitude as the model');
qvtest_check(max(abs(s.x + 1i * s.y - H)) < 0.01 * drive * gain, 'x and y as the model');

% Samples that the stream leaves out during a sweep: its read warns of them, as a read of grids does.
qvDAQ('set', h, 'samplecount', 40);
qvDAQ('execute', h);
for share = [0.2 0.4]
  deadline = time() + 60;
  while qvDAQ('progress', h) < share
    qvtest_check(time() < deadline, sprintf('the sweep reaches %g', share));
    pause(0.02);
  end
  qvDAQ('setInt', '/qv/sim/faults/losesamples', 3);
end
deadline = time() + 60;
while ~qvDAQ('finished', h)
  qvtest_check(time() < deadline, 'the sweep with lost samples finishes');
  pause(0.05);
end
lastwarn('');
qvDAQ('read', h);
[text, id] = lastwarn();
qvtest_check(strcmp(id, 'qvAPI:warning_data_loss') && ~isempty(strfind(text, '/dev2345/demods/0/sample')), ...
             ['the read warns of the lost samples: ' id ' ' text]);

qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_sweep_test');
