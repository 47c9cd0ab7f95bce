% The precompensation advisor as a user drives it: vector parameters set and read back, a keyword
% for the input source, the user's vector resampled, filter settings written back as the hardware
% realises them, the result waves read as structs, and an AWG wave of the simulated instrument
% loaded through its descriptors.

qvtest_connect();
fs = 2.4e9;
h = qvDAQ('precompensationAdvisor');
qvtest_check(qvDAQ('progress', h) == 0.5, 'progress is 0.5');

r = qvDAQ('get', h, 'wave/output/initialwave');
w = r.wave.output.initialwave;
qvtest_expect_fields(w, {'timestamp', 'samplecount', 'flags', 'sampleformat', 'grid', 'x', 'y'}, 'advisor wave');
qvtest_check(numel(w.x) == 1500 && w.x(97) == 0 && w.x(98) == 1, 'a 1500-point step');
qvtest_check(abs(w.grid(1) + 96 / fs) < 1e-20, 'the step at time 0');

% Vector parameters both ways; the FIR coefficients come back as the hardware holds them.
qvDAQ('set', h, 'fir/coefficients', [5 NaN 0.1]);
c = qvDAQ('get', h, 'fir/coefficients');
expected = zeros(1, 40);
expected([1 3]) = [4 0.100006103515625];
qvtest_check(isequal(c.fir.coefficients.vector, expected), 'normalised FIR coefficients');
qvDAQ('set', h, 'fir/enable', 1);
qvtest_check(abs(qvDAQ('getDouble', h, 'latency/value') - 208 / fs) < 1e-20, 'FIR latency');
qvDAQ('set', h, 'fir/enable', 0);

qvDAQ('set', h, 'bounces/0/delay', 1e-9);
qvtest_check(abs(qvDAQ('getDouble', h, 'bounces/0/delay') - 2 / fs) < 1e-22, 'bounce delay in whole samples');

% The user's vector: a keyword selects it, and it is resampled to the simulation's rate.
qvDAQ('set', h, 'wave/input/samplingfreq', 1e9);
qvDAQ('set', h, 'wave/input/inputvector', sin((0:999) / 50));
qvDAQ('set', h, 'wave/input/source', 'manual');
qvtest_check(qvDAQ('getInt', h, 'wave/input/source') == 3, 'manual is source 3');
qvtest_check(strcmp(qvDAQ('getString', h, 'wave/input/statusstring'), 'OK'), 'resampled');
qvtest_check(qvDAQ('getInt', h, 'wave/input/length') == 2398, 'resampled length');
r = qvDAQ('read', h);
qvtest_check(numel(r.wave.output.forwardwave.x) == 2398, 'the forward wave read with the others');

% An AWG wave of the simulated instrument: two channels without markers, output 3 takes channel 1.
desc = '{"waveforms": [{"channels": 2, "length": 300, "marker_bits": "0;0"}]}';
qvDAQ('setVector', '/dev8047/awgs/1/waveform/descriptors', desc);
words = int16(reshape([0:299; -(0:299) * 7], 1, []));
qvDAQ('setVector', '/dev8047/awgs/1/waveform/waves/0', words);
qvDAQ('set', h, 'device', 'dev8047');
qvDAQ('set', h, 'wave/input/awgindex', 3);
qvDAQ('set', h, 'wave/input/source', 'nodes');
want = -(0:299) * 7 / 32767;
loaded = false;
for k = 1:2000
  r = qvDAQ('get', h, 'wave/output/backwardwave');
  if isequal(r.wave.output.backwardwave.x, want)
    loaded = true;
    break;
  end
  pause(0.005);
end
qvtest_check(loaded, 'the AWG wave became the input');
qvtest_check(qvDAQ('getDouble', h, 'samplingfreq') == 2e9, 'the device''s sample clock');
qvtest_check(qvDAQ('getInt', h, 'wave/input/length') == 300, 'the length of the loaded wave');
qvDAQ('clear', h);
disp('qvDAQ test passed: qvdaq_precomp_test');
