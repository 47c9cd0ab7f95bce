% The PID advisor as a user drives it: a loop described on the simulated instrument's first PID,
% the advice calculated and waited for, its gains read back, and the closed loop's Bode response
% read as a struct and plotted to an SVG file without a display.

qvtest_connect();
h = qvDAQ('pidAdvisor');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'auto', 0);
qvDAQ('set', h, 'pid/mode', 3);
qvDAQ('set', h, 'pid/targetbw', 1000);
qvDAQ('set', h, 'dut/source', 1);
qvDAQ('set', h, 'dut/gain', 1);
qvDAQ('set', h, 'dut/bw', 100);
qvDAQ('execute', h);

% The advice runs on the module's thread; progress reaches 1 when it has written its gains.
qvDAQ('set', h, 'calculate', 1);
deadline = time() + 280;
while qvDAQ('getInt', h, 'calculate') ~= 0
  qvtest_check(time() < deadline, 'the advice finished in time');
  pause(0.25);
end
qvtest_check(qvDAQ('progress', h) == 1, 'the advice reports its end');
p = qvDAQ('getDouble', h, 'pid/p');
i = qvDAQ('getDouble', h, 'pid/i');
qvtest_check(isfinite(p) && p > 0 && isfinite(i) && i > 0, sprintf('proposed gains P %g, I %g', p, i));
bw = qvDAQ('getDouble', h, 'bw');
qvtest_check(isfinite(bw) && bw > 0, sprintf('closed-loop bandwidth %g Hz', bw));

r = qvDAQ('get', h, 'bode');
qvtest_expect_fields(r, {'bode'}, 'get of bode');
b = r.bode;
qvtest_expect_fields(b, {'timestamp', 'samplecount', 'flags', 'sampleformat', 'grid', 'x', 'y'}, 'the bode wave');
n = double(b.samplecount);
qvtest_check(n > 1, sprintf('%d Bode points', n));
qvtest_expect_value(b.grid, 'double', [1 n], 'the frequency grid');
qvtest_expect_value(b.x, 'double', [1 n], 'the real parts');
qvtest_expect_value(b.y, 'double', [1 n], 'the imaginary parts');
qvtest_check(all(diff(b.grid) > 0) && b.grid(1) > 0, 'rising positive frequencies');
response = b.x + 1i * b.y;
magnitude = 20 * log10(abs(response));
phase = unwrap(angle(response)) * 180 / pi;
% A closed loop with an integrating controller passes DC with unit gain.
qvtest_check(abs(magnitude(1)) < 0.1, sprintf('%g dB at the lowest frequency', magnitude(1)));

graphics_toolkit('gnuplot');
f = figure('visible', 'off');
subplot(2, 1, 1);
semilogx(b.grid, magnitude);
ylabel('magnitude (dB)');
title(sprintf('closed loop, P = %.4g, I = %.4g, bandwidth %.4g Hz', p, i, bw));
grid on;
subplot(2, 1, 2);
semilogx(b.grid, phase);
xlabel('frequency (Hz)');
ylabel('phase (deg)');
grid on;
file = [tempname() '.svg'];
print(f, '-dsvg', file);
close(f);
info = dir(file);
qvtest_check(numel(info) == 1 && info.bytes > 5000, sprintf('an SVG plot of %d bytes', sum([info.bytes])));
text = fileread(file);
delete(file);
qvtest_check(~isempty(strfind(text, '<svg')) && numel(strfind(text, '<path')) + numel(strfind(text, '<polyline')) >= 2, ...
             'the plot holds the two curves');

qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_pid_advisor_test');
