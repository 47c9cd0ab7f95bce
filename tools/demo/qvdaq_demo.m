% qvDAQ demo: connects to a data server, reads device properties, sets an oscillator frequency,
% subscribes to a demodulator, polls for a second, summarises what arrived and saves a plot of it;
% then records pulses with the data acquisition module on an edge trigger and plots their average.
% Then a Bode plot: the sweep module steps the oscillator over the simulated server's resonator and
% the magnitude and phase it measured are saved beside the first plot (<name>_sweep.png). Then spectra: the
% zoom FFT module's spectrum of the demodulator (<name>_zoom.png) and averaged scope shots. Last,
% the AWG module compiles a small program for a signal generator's AWG core and uploads it.
%
% Run by scripts/demo.sh against the simulated data server. By hand:
%   octave-cli --eval "addpath('<build>/mex'); addpath('tools/demo'); qvdaq_demo"
% with QVDAQ_DEMO_PORT (default 8005) and QVDAQ_DEMO_PNG (default qvdaq_demo.png) in the environment;
% the acquisition's plot goes beside it with the suffix _daq.

port = str2double(getenv('QVDAQ_DEMO_PORT'));
if isnan(port)
  port = 8005;
end
png = getenv('QVDAQ_DEMO_PNG');
if isempty(png)
  png = 'qvdaq_demo.png';
end
device = 'dev2345';
demod = ['/' device '/demods/0'];

qvDAQ('connect', '127.0.0.1', port, 6);

% Device properties.
printf('\nDevice %s\n', device);
printf('  type        %s\n', qvDAQ('getString', ['/' device '/features/devtype']));
printf('  options     %s\n', strjoin(strsplit(strtrim(qvDAQ('getString', ['/' device '/features/options']))), ', '));
timebase = qvDAQ('getTimeBase', [demod '/sample']);
printf('  clock       %.0f MHz\n', 1e-6 / timebase);
printf('  server API  level %d\n', qvDAQ('getConnectionAPILevel'));

% An oscillator frequency and the demodulator's rate; the server answers with what it set. The
% frequency lies 5 Hz beside a multiple of the rate, so X and Y turn five times in the second.
frequency = qvDAQ('syncSetDouble', ['/' device '/oscs/0/freq'], 100.005e3);
rate = qvDAQ('syncSetDouble', [demod '/rate'], 1000);
qvDAQ('setInt', [demod '/enable'], 1);
printf('\nOscillator 0 at %.3f kHz, demodulator 0 at %.1f samples/s\n', frequency / 1e3, rate);

% One second of demodulator samples.
qvDAQ('subscribe', [demod '/sample']);
data = qvDAQ('poll', 1.0, 500);
qvDAQ('unsubscribe', [demod '/sample']);
sample = data.(device).demods(1).sample;

n = numel(sample.timestamp);
t = double(sample.timestamp - sample.timestamp(1)) * timebase;
r = hypot(sample.x, sample.y);
printf('\nReceived %d samples of %s/sample over %.3f s\n', n, demod, t(end));
printf('  timestamps  %d to %d, %d ticks apart\n', sample.timestamp(1), sample.timestamp(end), ...
       median(diff(sample.timestamp)));
printf('  amplitude   R = %.4f V (min %.4f, max %.4f)\n', mean(r), min(r), max(r));
printf('  frequency   %.3f kHz\n', mean(sample.frequency) / 1e3);
printf('  data loss   %s\n', mat2str(sample.time.dataloss));

% The plot: X and Y over time, R as the envelope, drawn last and thicker so that it stays visible
% over the crests of X and Y; no grid line lies on it.
available = available_graphics_toolkits();
if any(strcmp(available, 'gnuplot'))
  warning('off', 'Octave:gnuplot-graphics');
  % The cairo terminal of gnuplot writes the PNG itself; Ghostscript is not needed.
  warning('off', 'print:nogs');
  graphics_toolkit('gnuplot');
  device_opt = '-dpngcairo';
elseif ~isempty(available)
  graphics_toolkit(available{1});
  device_opt = '-dpng';
else
  error('demo:plot', 'No graphics toolkit available to draw the plot (install gnuplot).');
end
figure('visible', 'off');
plot(1e3 * t, sample.x, 'b', 1e3 * t, sample.y, 'r');
hold on;
plot(1e3 * t, r, 'color', [0 0.55 0], 'linewidth', 3);
hold off;
xlabel('time (ms)');
ylabel('V');
ylim([-0.14 0.14]);
set(gca, 'ytick', -0.12:0.04:0.12);
legend('X', 'Y', 'R', 'location', 'eastoutside');
title(sprintf('%s demodulator 0, oscillator %.3f kHz', device, frequency / 1e3), 'fontsize', 11);
grid on;
print(png, device_opt, '-S1000,560');
printf('\nPlot saved to %s\n', png);

% The data acquisition module: the simulated server adds 20 ms pulses of 1 V every 100 ms to the
% demodulator amplitude (a test signal set through its /qv/sim nodes). An edge trigger on R at
% 0.55 V cuts a row of 100 samples around each rising edge, 10 ms of it before the edge; four
% repetitions are averaged into the row.
qvDAQ('setInt', '/qv/sim/signal/period', 6000000);
qvDAQ('setInt', '/qv/sim/signal/width', 1200000);
qvDAQ('setDouble', '/qv/sim/signal/height', 1.0);
qvDAQ('sync');
h = qvDAQ('dataAcquisitionModule');
qvDAQ('set', h, 'device', device);
qvDAQ('set', h, 'type', 1);
qvDAQ('set', h, 'triggernode', [demod '/sample.r']);
qvDAQ('set', h, 'edge', 1);
qvDAQ('set', h, 'level', 0.55);
qvDAQ('set', h, 'holdoff/time', 0);
qvDAQ('set', h, 'grid/cols', 100);
qvDAQ('set', h, 'grid/repetitions', 4);
qvDAQ('set', h, 'duration', 0.1);
qvDAQ('set', h, 'delay', -0.01);
qvDAQ('subscribe', h, [demod '/sample.r.avg']);
qvDAQ('execute', h);
row = [];
for k = 1:200
  done = qvDAQ('finished', h);
  result = qvDAQ('read', h);
  if isfield(result, device)
    row = result.(device).demods(1).sample_r_avg{end};
  end
  if done
    break;
  end
  pause(0.05);
end
qvDAQ('clear', h);
qvDAQ('setDouble', '/qv/sim/signal/height', 0);
if isempty(row) || ~done
  error('demo:daq', 'The data acquisition module returned no finished row.');
end
dt = row.header.gridcoldelta;
tr = (0:numel(row.value) - 1) * dt * 1e3 + 1e3 * row.header.gridcoloffset;
printf('\nData acquisition: %d triggers averaged into one row of %d columns, %.1f ms apart\n', ...
       4, numel(row.value), 1e3 * dt);
printf('  before the edge  R = %.4f V\n', mean(row.value(tr < -1)));
printf('  during the pulse R = %.4f V\n', mean(row.value(tr > 1 & tr < 19)));
printf('  after the pulse  R = %.4f V\n', mean(row.value(tr > 21)));
daq_png = regexprep(png, '(\.png)?$', '_daq.png', 'once');
figure('visible', 'off');
plot(tr, row.value, 'k.-');
xlabel('time from the trigger (ms)');
ylabel('R (V)');
title(sprintf('%s demodulator 0, average of 4 pulses', device), 'fontsize', 11);
grid on;
print(daq_png, device_opt, '-S1000,560');
printf('Plot saved to %s\n', daq_png);

% A Bode plot of the resonator that the simulated server puts in front of its lock-in amplifiers,
% measured with the sweep module: a logarithmic frequency sweep of demodulator 0.
centre = 50e3;
qvDAQ('setDouble', '/qv/sim/resonator/centerfreq', centre);
qvDAQ('setDouble', '/qv/sim/resonator/q', 20);
qvDAQ('setDouble', '/qv/sim/resonator/gain', 1);
sweeper = qvDAQ('sweep');
qvDAQ('set', sweeper, 'device', device);
qvDAQ('set', sweeper, 'gridnode', 'oscs/0/freq');
qvDAQ('set', sweeper, 'start', 20e3);
qvDAQ('set', sweeper, 'stop', 120e3);
qvDAQ('set', sweeper, 'samplecount', 200);
qvDAQ('set', sweeper, 'xmapping', 1);
qvDAQ('subscribe', sweeper, [demod '/sample']);
printf('\nSweeping oscillator 0 from 20 kHz to 120 kHz in 200 logarithmic steps\n');
qvDAQ('execute', sweeper);
while ~qvDAQ('finished', sweeper)
  pause(0.1);
  printf('  %3.0f %%\r', 100 * qvDAQ('progress', sweeper));
end
% The progress line ends before the result's, on a terminal and in a log alike.
printf('  %3.0f %%\n', 100 * qvDAQ('progress', sweeper));
result = qvDAQ('read', sweeper);
qvDAQ('clear', sweeper);
wave = result.(device).demods(1).sample;
if iscell(wave)
  wave = wave{end};
end
[peak, k] = max(wave.r);
printf('  resonance   %.3f kHz (set %.3f kHz), magnitude %.4f V, phase %.1f deg\n', wave.grid(k) / 1e3, ...
       centre / 1e3, peak, 180 / pi * wave.phase(k));

sweep_png = regexprep(png, '\.png$', '');
sweep_png = [sweep_png '_sweep.png'];
% Magnitude above phase, on a logarithmic frequency axis labelled in kHz. The gnuplot toolkit drops
% the title and x label of axes in a figure with several, so those two are texts.
ticks = [20 30 40 50 60 70 80 100 120] * 1e3;
labels = arrayfun(@(f) sprintf('%g', f / 1e3), ticks, 'uniformoutput', false);
figure('visible', 'off');
subplot(2, 1, 1);
semilogx(wave.grid, 20 * log10(wave.r), 'b', wave.grid(k), 20 * log10(peak), 'ro');
xlim([wave.grid(1) wave.grid(end)]);
set(gca, 'xtick', ticks, 'xticklabel', labels);
ylabel('magnitude (dB V)');
text(0.5, 1.1, sprintf('Resonator %.1f kHz, Q 20: peak at %.2f kHz', centre / 1e3, wave.grid(k) / 1e3), ...
     'units', 'normalized', 'horizontalalignment', 'center', 'fontsize', 11, 'fontweight', 'bold');
grid on;
subplot(2, 1, 2);
semilogx(wave.grid, 180 / pi * wave.phase, 'b', wave.grid(k), 180 / pi * wave.phase(k), 'ro');
xlim([wave.grid(1) wave.grid(end)]);
ylim([-100 100]);
set(gca, 'xtick', ticks, 'xticklabel', labels, 'ytick', -90:45:90);
ylabel('phase (deg)');
text(0.5, -0.25, 'frequency (kHz)', 'units', 'normalized', 'horizontalalignment', 'center');
grid on;
print(sweep_png, device_opt, '-S1000,800');
printf('Bode plot saved to %s\n', sweep_png);

% Spectra. The resonator is left out again; demodulator 0 still sees its oscillator 5 Hz off a
% multiple of the rate, now with a weak test tone of 120 Hz added to X and Y. The zoom FFT module
% takes 1024 samples of it through a Hann window: the carrier 5 Hz from the centre, the tone on
% both sides of it.
qvDAQ('setDouble', '/qv/sim/resonator/gain', 0);
qvDAQ('setDouble', '/qv/sim/signal/toneamplitude', 0.01);
qvDAQ('setDouble', '/qv/sim/signal/tonefreq', 120);
qvDAQ('syncSetDouble', ['/' device '/oscs/0/freq'], 100.005e3);
zoom = qvDAQ('zoomFFT');
qvDAQ('set', zoom, 'device', device);
qvDAQ('set', zoom, 'bit', 10);
qvDAQ('set', zoom, 'window', 1);
qvDAQ('set', zoom, 'loopcount', 1);
qvDAQ('subscribe', zoom, [demod '/sample']);
qvDAQ('execute', zoom);
for k = 1:400
  if qvDAQ('finished', zoom)
    break;
  end
  pause(0.05);
end
result = qvDAQ('read', zoom);
qvDAQ('clear', zoom);
qvDAQ('setDouble', '/qv/sim/signal/toneamplitude', 0);
spectrum = result.(device).demods(1).sample;
if iscell(spectrum)
  spectrum = spectrum{end};
end
if isempty(spectrum) || numel(spectrum.r) < 1000
  error('demo:zoom', 'The zoom FFT module returned no full spectrum.');
end
[peak, k] = max(spectrum.r);
printf('\nZoom FFT: %d points, %.3f Hz apart\n', numel(spectrum.r), spectrum.resolution);
printf('  carrier     %.3f Hz from the centre, %.4f V\n', spectrum.grid(k), peak);
zoom_png = regexprep(png, '\.png$', '');
zoom_png = [zoom_png '_zoom.png'];
figure('visible', 'off');
plot(spectrum.grid, 20 * log10(spectrum.r), 'b');
xlim([spectrum.grid(1) spectrum.grid(end)]);
xlabel('frequency from the demodulator centre (Hz)');
ylabel('magnitude (dB V)');
% Short enough for the width of the picture at this font size.
title(sprintf('Zoom FFT of %s: carrier, 120 Hz tone', device), 'fontsize', 11);
grid on;
print(zoom_png, device_opt, '-S1000,560');
printf('Spectrum saved to %s\n', zoom_png);

% The scope module averages shots of the scope input (a sine at the oscillator frequency) and
% scales them to volts.
qvDAQ('setInt', ['/' device '/scopes/0/length'], 1024);
qvDAQ('setInt', '/qv/sim/scope/blocks', 1);
qvDAQ('syncSetDouble', ['/' device '/oscs/0/freq'], 1e6);
scope = qvDAQ('scopeModule');
qvDAQ('set', scope, 'mode', 1);
qvDAQ('set', scope, 'averager/weight', 4);
qvDAQ('subscribe', scope, ['/' device '/scopes/0/wave']);
qvDAQ('execute', scope);
qvDAQ('setInt', ['/' device '/scopes/0/enable'], 1);
for k = 1:400
  if qvDAQ('getInt', scope, 'records') >= 4
    break;
  end
  pause(0.05);
end
records = qvDAQ('getInt', scope, 'records');
qvDAQ('finish', scope);
qvDAQ('setInt', ['/' device '/scopes/0/enable'], 0);
result = qvDAQ('read', scope);
qvDAQ('clear', scope);
shots = result.(device).scopes.wave;
if isempty(shots)
  error('demo:scope', 'The scope module returned no shot.');
end
shot = shots{end};
ts = (0:numel(shot.wave) - 1) * shot.dt * 1e6;
printf('\nScope: %d shots averaged, %d samples %.1f ns apart, peak %.3f V\n', ...
       records, numel(shot.wave), shot.dt * 1e9, max(abs(shot.wave)));

% The AWG module compiles a sequencer program for one AWG core of the signal generator and
% uploads the image; every step adds a line to its status text.
awg_device = 'dev7004';
awg = qvDAQ('awgModule');
qvDAQ('set', awg, 'device', awg_device);
qvDAQ('set', awg, 'index', 0);
qvDAQ('execute', awg);
qvDAQ('set', awg, 'compiler/sourcestring', ...
      sprintf('wave pulse = gauss(1024, 512, 128);\nrepeat (10) {\n  playWave(1, pulse);\n}\n'));
% A program that does not compile is told at once by compiler/status (1); only a compiled one goes
% on to the upload, which elf/status follows (2 while it runs).
for k = 1:1200
  if qvDAQ('getInt', awg, 'compiler/status') == 1
    break;
  end
  if isempty(qvDAQ('getString', awg, 'compiler/sourcestring')) && ~any(qvDAQ('getInt', awg, 'elf/status') == [-1 2])
    break;
  end
  pause(0.05);
end
printf('\nAWG module on %s, core 0:\n%s\n', awg_device, qvDAQ('getString', awg, 'compiler/statusstring'));
if qvDAQ('getInt', awg, 'compiler/status') == 1
  error('demo:awg', 'The sequencer program did not compile.');
end
if qvDAQ('getInt', awg, 'elf/status') ~= 0
  error('demo:awg', 'The AWG module did not upload the program.');
end
printf('  image %s, checksum 0x%04x\n', qvDAQ('getString', awg, 'elf/file'), qvDAQ('getInt', awg, 'elf/checksum'));
qvDAQ('clear', awg);
