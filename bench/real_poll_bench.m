% real_poll_bench(server, rate, rounds[, json_file])
%
% qvDAQ('poll') as a user runs it: one demodulator path streaming at `rate` samples per second
% from the simulated data server (program `server`, started here on loopback and stopped by its
% own PID), polled for 1 s at a time. Ours is the time the poll takes beyond its recording time;
% the bound is qvTrivialArraysBench (trivial_arrays_mex.c) making the nine columns of as many
% samples as the poll returned, which any MEX function returning them pays. Beside it, the host's
% own zeros of the same nine columns: what making them costs Octave's interpreter, where the poll's
% large columns come from. The kinds are timed in an order that rotates round by round; printed
% are the p50 times and per ratio (baseline ms / ours ms, above 1: ours is faster) its median, min
% and max over the rounds and the cold figure of the first round.
%
% With json_file, the row is also written there in the form of the other benchmarks' results, with
% the load average at its start, for scripts/bench_ratios.py.
%
% The server reads its standard input from a pipe of this process and ends when that closes, so
% that it cannot outlive the benchmark; every wait here has a deadline.
function real_poll_bench(server, rate, rounds, json_file)
  recording_s = 1;
  sim = start_server(server);
  cleanup = onCleanup(@() stop_server(sim));
  evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', sim.port));
  device = '/dev2345';
  qvDAQ('setInt', [device '/demods/0/enable'], 1);
  rate = qvDAQ('syncSetDouble', [device '/demods/0/rate'], rate);
  qvDAQ('subscribe', [device '/demods/0/sample']);
  % What the subscription brought before the first timed poll.
  qvDAQ('poll', 0.1, 100);
  load_avg = bench_load_average();
  [cold, samples] = time_round(recording_s, 0, 0);
  ms = zeros(rounds, 3);
  counts = zeros(rounds, 1);
  for k = 1:rounds
    [ms(k, :), samples] = time_round(recording_s, k, samples);
    counts(k) = samples;
  end
  qvDAQ('unsubscribe', '*');
  row = struct('name', sprintf('real_poll/paths:1/rate:%g', rate), 'samples', round(median(counts)), 'rounds', rounds, ...
               'recording_s', recording_s, 'load_avg', load_avg, 'poll_after_recording_p50_ms', median(ms(:, 1)), ...
               'poll_after_recording_min_ms', min(ms(:, 1)), 'poll_after_recording_max_ms', max(ms(:, 1)), ...
               'bound_p50_ms', median(ms(:, 2)), 'host_zeros_p50_ms', median(ms(:, 3)));
  row = bench_add_ratio(row, 'ratio_bound_vs_poll', ms(:, 2) ./ ms(:, 1), cold(2) / cold(1));
  row = bench_add_ratio(row, 'ratio_host_zeros_vs_poll', ms(:, 3) ./ ms(:, 1), cold(3) / cold(1));
  printf(['real_poll_bench %s samples=%d rounds=%d (load average %s): poll beyond its recording time p50 %.3f ms ' ...
          '[%.3f .. %.3f], bound p50 %.3f ms, host zeros p50 %.3f ms\n'], row.name, row.samples, rounds, ...
         sprintf('%.2f ', load_avg), row.poll_after_recording_p50_ms, row.poll_after_recording_min_ms, ...
         row.poll_after_recording_max_ms, row.bound_p50_ms, row.host_zeros_p50_ms);
  bench_print_ratios(row, {'ratio_bound_vs_poll', 'ratio_host_zeros_vs_poll'});
  if nargin >= 4
    bench_write_results(json_file, {row});
  end
end

% The times of the poll, the bound and the host's zeros, in an order that rotates with k; the
% baselines make as many samples as the poll before them returned (`samples` when they go first).
function [ms, samples] = time_round(recording_s, k, samples)
  ms = zeros(1, 3);
  for kind = circshift(1:3, -mod(k, 3))
    switch kind
      case 1
        [ms(1), samples] = time_poll(recording_s);
      case 2
        ms(2) = time_bound(max(samples, 1));
      otherwise
        ms(3) = time_host_zeros(max(samples, 1));
    end
  end
end

% Freeing the result is left out of the timings, as in poll_convert_bench.m.
function [ms, samples] = time_poll(recording_s)
  t = tic;
  r = qvDAQ('poll', recording_s, 100);
  ms = 1e3 * (toc(t) - recording_s);
  sample = r.dev2345.demods(1).sample;
  if sample.time.dataloss
    error('real_poll_bench: the poll lost samples; the figure would not be that of a whole stream');
  end
  samples = numel(sample.timestamp);
  clear r sample
end

% The classes of the nine columns of a demodulator sample, in the order of a poll's result.
function ms = time_host_zeros(samples)
  classes = {'uint64', 'double', 'double', 'double', 'double', 'uint32', 'uint32', 'double', 'double'};
  columns = cell(1, numel(classes));
  t = tic;
  for c = 1:numel(classes)
    columns{c} = builtin('zeros', 1, samples, classes{c});
  end
  ms = 1e3 * toc(t);
  clear columns
end

function ms = time_bound(samples)
  t = tic;
  r = qvTrivialArraysBench(1, samples);
  ms = 1e3 * toc(t);
  clear r
end

% The server's output goes to a file, where its first line says the port it listens on.
function sim = start_server(program)
  sim.log = [tempname() '.log'];
  [sim.stdin, sim.stdout, sim.pid] = popen2('/bin/sh', {'-c', 'exec "$0" --port 0 >"$1" 2>&1', program, sim.log});
  if sim.pid < 0
    error('real_poll_bench: cannot start %s', program);
  end
  deadline = tic;
  sim.port = NaN;
  while isnan(sim.port)
    if toc(deadline) > 20
      stop_server(sim);
      error('real_poll_bench: %s did not say its port within 20 s', program);
    end
    pause(0.05);
    text = '';
    if exist(sim.log, 'file')
      text = fileread(sim.log);
    end
    found = regexp(text, 'listening on 127\.0\.0\.1:(\d+)', 'tokens', 'once');
    if ~isempty(found)
      sim.port = str2double(found{1});
    end
  end
end

% Ending the session first; closing its input ends the server, and SIGTERM and then SIGKILL, to its
% PID only, if it lingers.
function stop_server(sim)
  clear('qvDAQ');
  fclose(sim.stdin);
  fclose(sim.stdout);
  for signal = [15 9 0]
    deadline = tic;
    while toc(deadline) < 10
      [done, ~] = waitpid(sim.pid, WNOHANG());
      if done == sim.pid || done < 0
        delete(sim.log);
        return
      end
      pause(0.05);
    end
    if signal ~= 0
      kill(sim.pid, signal);
    end
  end
  error('real_poll_bench: the server (PID %d) did not end', sim.pid);
end
