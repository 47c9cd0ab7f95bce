% Subscriptions and polls: the result trees of poll and get, and demodulator samples whose
% timestamps and values are those the simulated data server sent. The server computes every sample
% from its timestamp t (ticks of a 60 MHz clock): with f the oscillator frequency times the
% harmonic, phi = 2 pi frac(f t / 60e6) wrapped to (-pi, pi], x = R cos(phi) and y = R sin(phi),
% R the output amplitude of the demodulator; auxin0 and auxin1 are the first two auxiliary output
% offsets and bits the DIO output.

qvtest_connect();
clockbase = 60e6;

qvDAQ('setDouble', '/dev2345/oscs/1/freq', 12345.5);
qvDAQ('setInt', '/dev2345/demods/1/oscselect', 1);
qvDAQ('setInt', '/dev2345/demods/1/harmonic', 2);
qvDAQ('setDouble', '/dev2345/sigouts/0/amplitudes/1', 0.3);
qvDAQ('setInt', '/dev2345/demods/1/enable', 1);
qvDAQ('setInt', '/dev2345/dios/0/output', 6);
% demods/0 fast enough that its columns are arrays the host makes, demods/1 slow enough that they
% are made by the MEX interface.
rates = [qvDAQ('syncSetDouble', '/dev2345/demods/0/rate', 50000), 2000];
qvDAQ('setDouble', '/dev2345/demods/1/rate', rates(2));
steps = round(clockbase ./ rates);
qvDAQ('sync');

% A function of the user's named zeros is not called.
global qvtest_zeros_calls
qvtest_zeros_calls = 0;
shadow = tempname();
mkdir(shadow);
fid = fopen(fullfile(shadow, 'zeros.m'), 'w');
fputs(fid, ["function z = zeros(varargin)\n  global qvtest_zeros_calls\n  qvtest_zeros_calls += 1;\n", ...
            "  z = builtin('zeros', varargin{:});\nend\n"]);
fclose(fid);
addpath(shadow);
qvDAQ('subscribe', '/dev2345/demods/*/sample');
r = qvDAQ('poll', 0.5, 100);
rmpath(shadow);
confirm_recursive_rmdir(false, 'local');
rmdir(shadow, 's');
qvtest_check(qvtest_zeros_calls == 0, sprintf('the user''s zeros was called %d times', qvtest_zeros_calls));
qvtest_expect_fields(r, {'dev2345'}, 'poll result');
qvtest_expect_fields(r.dev2345, {'demods'}, 'poll dev2345');
qvtest_expect_value(r.dev2345.demods, 'struct', [1 2], 'poll demods');
qvtest_expect_fields(r.dev2345.demods, {'sample'}, 'poll demods fields');

% Demodulator d: oscillator, harmonic and amplitude as set above.
frequencies = [1e5, 2 * 12345.5];
amplitudes = [0.1, 0.3];
for d = 1:2
  s = r.dev2345.demods(d).sample;
  what = sprintf('demods(%d).sample', d);
  qvtest_expect_fields(s, {'timestamp', 'x', 'y', 'frequency', 'phase', 'bits', 'trigger', 'auxin0', 'auxin1', ...
                           'time'}, what);
  n = numel(s.timestamp);
  step = steps(d);
  qvtest_check(n >= rates(d) / 5, sprintf('%s: %d samples in half a second at %g/s', what, n, rates(d)));
  qvtest_expect_value(s.timestamp, 'uint64', [1 n], [what ' timestamp']);
  qvtest_expect_value(s.x, 'double', [1 n], [what ' x']);
  qvtest_expect_value(s.bits, 'uint32', [1 n], [what ' bits']);
  qvtest_check(all(diff(double(s.timestamp)) == step), [what ': consecutive timestamps, one step apart']);
  qvtest_check(all(mod(s.timestamp, uint64(step)) == 0), [what ': timestamps on the sample grid']);
  t = double(s.timestamp);
  cycles = frequencies(d) * (t / clockbase);
  phi = rem(2 * pi * (cycles - floor(cycles)), 2 * pi);
  phi(phi > pi) -= 2 * pi;
  qvtest_check(max(abs(s.phase - phi)) < 1e-9, [what ': phase from the timestamps']);
  qvtest_check(max(abs(s.x - amplitudes(d) * cos(phi))) < 1e-9, [what ': x from the timestamps']);
  qvtest_check(max(abs(s.y - amplitudes(d) * sin(phi))) < 1e-9, [what ': y from the timestamps']);
  qvtest_check(all(s.frequency == frequencies(d)), [what ': frequency']);
  qvtest_check(all(s.bits == 6) && all(s.trigger == 0), [what ': bits and trigger']);
  qvtest_check(all(s.auxin0 == 0.25) && all(s.auxin1 == 0.5), [what ': auxiliary inputs']);
  qvtest_expect_fields(s.time, {'trigger', 'dataloss', 'blockloss', 'ratechange', 'invalidtimestamp', 'mindelta'}, ...
                       [what ' time']);
  qvtest_check(~s.time.dataloss, [what ': no data loss']);
end

% The next poll continues where the last one ended.
last = r.dev2345.demods(1).sample.timestamp(end);
r2 = qvDAQ('poll', 0.2, 100, 0);
qvtest_check(r2.dev2345.demods(1).sample.timestamp(1) == last + steps(1), 'the second poll continues the stream');

% One event at a time.
ev = qvDAQ('pollEvent', 1000);
qvtest_expect_fields(ev, {'timestamp', 'x', 'y', 'frequency', 'phase', 'bits', 'trigger', 'auxin0', 'auxin1', ...
                          'time'}, 'pollEvent');

% Samples the server leaves out: a poll with flag 8 marks the gap; with 4 as well it fails, and the
% next poll hands out what it had taken, the gap marked. The fault takes any number.
lossOf = @(r) isstruct(r) && any(arrayfun(@(d) isstruct(d.sample) && d.sample.time.dataloss, r.dev2345.demods));
qvDAQ('poll', 0.1, 100, 8);  % learns the step between timestamps, against which a gap shows
qvDAQ('setInt', '/qv/sim/faults/losesamples', 10);
qvtest_check(lossOf(qvtest_poll_until(lossOf, 0.1, 100, 8)), 'flag 8 marks the samples the server left out');
qvDAQ('setDouble', '/qv/sim/faults/losesamples', 10);
failure = '';
for k = 1:100
  try
    qvDAQ('poll', 0.1, 100, 12);
  catch err
    failure = err.identifier;
    break;
  end
end
qvtest_check(strcmp(failure, 'qvAPI:error_32801'), ['flags 12 fail the poll that meets a gap: ' failure]);
qvtest_check(lossOf(qvDAQ('poll', 0.1, 100)), 'the next poll hands out the data, the gap marked');

% Unsubscribed, the stream ends: polls give at most what was under way, then nothing; a stream
% that went on would never give an empty poll.
qvDAQ('unsubscribe', '/dev2345/demods/*/sample');
empty = qvtest_poll_until(@isempty, 0.1, 50);
qvtest_expect_value(empty, 'double', [0 0], 'poll without subscriptions');
qvtest_expect_value(qvDAQ('poll', 0.1, 50), 'double', [0 0], 'the next poll without subscriptions');
qvtest_expect_error(@() qvDAQ('poll', -1, 10), 'Recording time must be positive.');

% A single demodulator subscription: only demods(1) exists... and an index gives the array length.
qvDAQ('subscribe', '/dev2345/demods/1/sample');
r3 = qvtest_poll_until(@isstruct, 0.1, 100);
qvtest_check(isstruct(r3), 'demods/1 streams after its subscription');
qvtest_expect_value(r3.dev2345.demods, 'struct', [1 2], 'poll of demods/1 alone');
qvtest_expect_value(r3.dev2345.demods(1).sample, 'double', [0 0], 'demods(1) without data');
qvDAQ('unsubscribe', '/dev2345/demods/1/sample');

% A value that cannot be read is lost on its own: scope shots in a form no client reads leave the
% demodulator samples polled beside them whole, and the poll succeeds.
qvDAQ('setInt', '/qv/sim/scope/unreadable', 1);
qvDAQ('setInt', '/dev2345/scopes/0/length', 64);
qvDAQ('setInt', '/dev2345/scopes/0/enable', 1);
qvDAQ('sync');
qvDAQ('subscribe', '/dev2345/demods/0/sample');
qvDAQ('subscribe', '/dev2345/scopes/0/wave');
lossy = qvtest_poll_until(@(r) isstruct(r) && numel(r.dev2345.demods(1).sample.timestamp) >= 200, 0.5, 100);
qvtest_check(numel(lossy.dev2345.demods(1).sample.timestamp) >= 200, 'samples polled beside unreadable shots');
qvtest_check(~isfield(lossy.dev2345, 'scopes'), 'the unreadable shots are lost, not the poll');
qvDAQ('setInt', '/qv/sim/scope/unreadable', 0);
shots = qvtest_poll_until(@(r) isstruct(r) && isfield(r.dev2345, 'scopes'), 0.3, 100);
qvtest_check(isfield(shots.dev2345, 'scopes'), 'readable shots arrive again');
shot = shots.dev2345.scopes.wave;
if strcmp(qvtest_protocol(), 'binmsg')
  % Scope records: a wave of int16 samples per shot.
  qvtest_expect_value(shot(1).wave, 'int16', [64 1], 'a scope shot');
else
  % Scope vectors: a shot's scaled samples per segment.
  qvtest_expect_fields(shot, {'vector', 'timestamp', 'dt', 'centerfreq', 'triggertimestamp', ...
                              'inputselectaveragecount', 'segments', 'totalsegments', 'firstsegmentindex'}, ...
                       'scope vectors');
  qvtest_expect_value(shot.vector(1).segments.iq, 'double', [1 64], 'a scope vector');
  qvtest_check(all(shot.dt == 1), 'the sample interval of a scope vector in ticks');
end
qvDAQ('unsubscribe', '/dev2345/scopes/0/wave');
qvDAQ('unsubscribe', '/dev2345/demods/0/sample');
qvDAQ('setInt', '/dev2345/scopes/0/enable', 0);

% Result trees of get: settings below a branch, one field per path element.
g = qvDAQ('get', '/dev2345/demods/1');
qvtest_expect_value(g.dev2345.demods, 'struct', [1 2], 'get demods/1');
d1 = g.dev2345.demods(2);
qvtest_check(isfield(d1, 'rate') && isfield(d1, 'harmonic') && isfield(d1, 'enable'), 'get demods/1 fields');
qvtest_check(isempty(g.dev2345.demods(1).rate), 'get demods(1) is empty');
rateNode = d1.rate;
if isstruct(rateNode)
  qvtest_expect_fields(rateNode, {'timestamp', 'value'}, 'get rate node');
  qvtest_check(rateNode.value(end) == rates(2), 'get rate value');
else
  qvtest_check(rateNode(end) == rates(2), 'get rate value');
end
g0 = qvDAQ('get', '/dev2345/oscs/1/freq', 0);
qvtest_check(isfield(g0.dev2345.oscs(2), 'freq'), 'get with flags 0');
enables = qvDAQ('get', '/dev2345/sigouts/0/enables');
qvtest_expect_value(enables.dev2345.sigouts.enables, 'struct', [1 4], 'get sigouts/0/enables');
qvtest_expect_fields(enables.dev2345.sigouts.enables, {'value'}, 'enables end in digits');

disp('qvDAQ test passed: qvdaq_poll_test');
