% A zoom spectrum of demodulator 0 of dev2345, scripted as a user would: the simulated demodulator
% streams a complex tone (its oscillator frequency, here on bin 10 of 256 points at 1 kSa/s), the
% zoom FFT module makes two full-length spectra with a rectangular window, and the tone shows up
% with its whole amplitude at its frequency.

qvtest_connect();
rate = qvDAQ('getDouble', '/dev2345/demods/0/rate');
f0 = 10 * rate / 256;
amplitude = 0.5;
qvDAQ('syncSetDouble', '/dev2345/oscs/0/freq', f0);
qvDAQ('syncSetDouble', '/dev2345/sigouts/0/amplitudes/0', amplitude);

h = qvDAQ('zoomFFT');
qvDAQ('set', h, 'device', 'dev2345');
qvDAQ('set', h, 'bit', 8);
qvDAQ('set', h, 'window', 0);
qvDAQ('set', h, 'loopcount', 2);
qvDAQ('set', h, 'overlap', 1.5);
qvtest_check(qvDAQ('getDouble', h, 'overlap') == 0.99, 'the overlap is clamped');
qvDAQ('set', h, 'overlap', 0);
qvDAQ('subscribe', h, '/dev2345/demods/0/sample');
qvDAQ('execute', h);
for k = 1:600
  if qvDAQ('finished', h)
    break;
  end
  pause(0.05);
end
qvtest_check(qvDAQ('finished', h), 'the loops end');
qvtest_check(qvDAQ('progress', h) == 1, 'progress 1 at the end');

r = qvDAQ('read', h);
% The read brings the module's parameters beside the spectra.
qvtest_expect_fields(r, {'absolute', 'bit', 'dev2345', 'device', 'endless', 'loopcount', 'mode', 'overlap', ...
                         'save', 'settling', 'window'}, 'the zoom FFT result');
qvtest_expect_fields(r.settling, {'tc', 'time'}, 'the settling parameters');
qvtest_expect_fields(r.dev2345, {'demods'}, 'the device');
s = r.dev2345.demods(1).sample;
qvtest_check(iscell(s) && numel(s) == 2, sprintf('one chunk per loop, got a %s of %d', class(s), numel(s)));
for c = 1:numel(s)
  w = s{c};
  qvtest_check(isstruct(w) && isequal(size(w), [1 1]), 'one spectrum per chunk');
  names = fieldnames(w)';
  for name = {'timestamp', 'samplecount', 'flags', 'sampleformat', 'spectrummode', 'window', 'bandwidth', ...
              'rate', 'center', 'resolution', 'aliasingreject', 'nenbw', 'overlap', 'grid', 'filter', 'x', 'y', 'r'}
    qvtest_check(any(strcmp(names, name{1})), ['spectrum field ' name{1}]);
  end
  qvtest_check(isa(w.grid, 'double') && isequal(size(w.grid), [1 255]), ...
               sprintf('255 grid points, got %s %s', class(w.grid), mat2str(size(w.grid))));
  qvtest_check(isequal(size(w.r), [1 255]) && isequal(size(w.filter), [1 255]), '255 magnitudes and responses');
  qvtest_check(isa(w.timestamp, 'uint64') && isa(w.flags, 'uint8'), 'header types');
  qvtest_check(w.samplecount == 255 && w.flags == 8 && w.spectrummode == 0 && w.window == 0, 'header values');
  qvtest_check(abs(w.resolution - rate / 256) < 1e-9 && abs(w.rate - rate) < 1e-9, 'resolution and rate');
  [peak, k] = max(w.r);
  qvtest_check(abs(peak - amplitude) < 1e-9 && abs(w.grid(k) - f0) < 1e-9, ...
               sprintf('tone of %g at %g Hz, found %g at %g Hz', amplitude, f0, peak, w.grid(k)));
end

% The spectra saved as HDF5 are datasets, read back by h5py.
root = tempname();
mkdir(root);
qvDAQ('set', h, 'save/directory', root);
qvDAQ('set', h, 'save/fileformat', 4);
qvDAQ('save', h, 'zoom');
file = fullfile(root, 'zoom_000', 'zoom_00000.h5');
reader = ['import h5py, sys; f = h5py.File(sys.argv[1], "r"); ' ...
          'print(" ".join(str(f[g + "/dev2345/demods/0/sample/" + n].shape[0]) for g in sorted(f) for n in ("r", "grid")))'];
[status, out] = system(sprintf('/usr/bin/python3 -c ''%s'' "%s"', reader, file));
qvtest_check(status == 0 && strcmp(strtrim(out), '255 255 255 255'), ['h5py reads both spectra: ' out]);
confirm_recursive_rmdir(false);
rmdir(root, 's');

qvDAQ('clear', h);

disp('qvDAQ test passed: qvdaq_zoom_fft_test');
