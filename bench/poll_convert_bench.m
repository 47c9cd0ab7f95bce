% poll_convert_bench(samples, rounds[, json_file])
%
% The conversion part of qvDAQ('poll') for `samples` demodulator samples already received, over 1
% and over 100 paths, against a native Octave build of the same struct: same field names, classes
% and sizes, from prepared column arrays of which each is copied once. The three kinds (native,
% conversion, bound) are timed in rotating rounds; printed are the p50 times and per ratio its
% median, min and max over the rounds and the cold ratio: the first round of a new size, before
% any side has the memory of the rounds. A ratio a_vs_b above 1: b is faster.
%
% The bound is qvTrivialArraysBench (trivial_arrays_mex.c): a MEX function that only creates the
% same nine columns per path and returns them, as any MEX function returning these arrays pays.
% ratio_bound_vs_convert is ours against it, ratio_native_vs_bound the bound against native.
%
% With json_file, the rows are also written there in the form of the other benchmarks' results,
% with the load average at the start, for scripts/bench_ratios.py.
%
% Octave shares an array on assignment, so a native build must force the copy. It does it with
% `a = column; a(1) = a(1);`: writing into a shared array makes it unique, which copies the data
% once, whatever the class. `a(:) = column` into a preallocated array of the same size copies
% nothing (it shares the column and copies at the next write), and `column + 0` is slow for
% 64-bit integers.
function poll_convert_bench(samples, rounds, json_file)
  rows = {};
  for paths = [1 100]
    load_avg = bench_load_average();
    per_path = max(1, floor(samples / paths));
    qvPollConvertBench('prepare', paths, per_path);
    reference = qvPollConvertBench('convert');
    plan = native_plan(reference);
    native = build_native(plan);
    check_same_layout(native, reference, 'result');
    check_bound_columns(qvTrivialArraysBench(paths, per_path), reference);
    clear native reference
    % The first round is the cold one; the process then holds the memory that the others reuse.
    cold = time_round(plan, paths, per_path, 1);
    ms = zeros(rounds, 3);
    for k = 1:rounds
      % Each round starts with another kind, so that none always follows a free.
      ms(k, :) = time_round(plan, paths, per_path, k);
    end
    row = struct('name', sprintf('poll_convert/paths:%d', paths), 'samples', paths * per_path, 'rounds', rounds, ...
                 'load_avg', load_avg, 'native_p50_ms', median(ms(:, 1)), 'convert_p50_ms', median(ms(:, 2)), ...
                 'bound_p50_ms', median(ms(:, 3)));
    row = bench_add_ratio(row, 'ratio_native_vs_convert', ms(:, 1) ./ ms(:, 2), cold(1) / cold(2));
    row = bench_add_ratio(row, 'ratio_bound_vs_convert', ms(:, 3) ./ ms(:, 2), cold(3) / cold(2));
    row = bench_add_ratio(row, 'ratio_native_vs_bound', ms(:, 1) ./ ms(:, 3), cold(1) / cold(3));
    print_row(row);
    rows{end + 1} = row;
  end
  if nargin >= 3
    bench_write_results(json_file, rows);
  end
end

function print_row(row)
  printf('poll_convert_bench %s samples=%d rounds=%d (load average %s): native_p50_ms=%.3f convert_p50_ms=%.3f bound_p50_ms=%.3f\n', ...
         row.name, row.samples, row.rounds, sprintf('%.2f ', row.load_avg), row.native_p50_ms, row.convert_p50_ms, ...
         row.bound_p50_ms);
  bench_print_ratios(row, {'ratio_native_vs_convert', 'ratio_bound_vs_convert', 'ratio_native_vs_bound'});
end

% The times of native, conversion and bound, in an order that rotates with k.
function ms = time_round(plan, paths, per_path, k)
  kinds = circshift(1:3, -mod(k, 3));
  ms = zeros(1, 3);
  for kind = kinds
    switch kind
      case 1
        ms(1) = time_native(plan);
      case 2
        ms(2) = time_convert();
      otherwise
        ms(3) = time_bound(paths, per_path);
    end
  end
end

% Freeing the result is left out of the timings.
function ms = time_convert()
  t = tic;
  r = qvPollConvertBench('convert');
  ms = 1e3 * toc(t);
  clear r
end

function ms = time_bound(paths, per_path)
  t = tic;
  r = qvTrivialArraysBench(paths, per_path);
  ms = 1e3 * toc(t);
  clear r
end

function ms = time_native(plan)
  t = tic;
  r = build_native(plan);
  ms = 1e3 * toc(t);
  clear r
end

% What a native build starts from: per device and demodulator the sample fields as columns and the
% values of the time struct, taken from the converted result so that both give equal values.
function plan = native_plan(reference)
  plan.devices = fieldnames(reference);
  plan.columns = cell(1, numel(plan.devices));
  for d = 1:numel(plan.devices)
    demods = reference.(plan.devices{d}).demods;
    plan.columns{d} = cell(1, numel(demods));
    for m = 1:numel(demods)
      sample = demods(m).sample;
      plan.columns{d}{m} = struct2cell(rmfield(sample, 'time'));
      plan.time_args{d}{m} = reshape([fieldnames(sample.time)'; struct2cell(sample.time)'], 1, []);
    end
  end
  plan.sample_fields = [fieldnames(rmfield(reference.(plan.devices{1}).demods(1).sample, 'time')); {'time'}];
end

function r = build_native(plan)
  r = struct();
  for d = 1:numel(plan.devices)
    columns = plan.columns{d};
    demods = struct('sample', cell(1, numel(columns)));
    for m = 1:numel(columns)
      values = columns{m};
      for f = 1:numel(values)
        a = values{f};
        a(1) = a(1);
        values{f} = a;
      end
      values{end + 1} = struct(plan.time_args{d}{m}{:});
      demods(m).sample = cell2struct(values, plan.sample_fields, 1);
    end
    r.(plan.devices{d}).demods = demods;
  end
end

% Same classes, sizes and fields, and (unless values is false) the same values.
function check_same_layout(a, b, where, values)
  if nargin < 4
    values = true;
  end
  if ~strcmp(class(a), class(b)) || ~isequal(size(a), size(b))
    error('poll_convert_bench: %s differs: %s %s against %s %s', where, class(a), mat2str(size(a)), ...
          class(b), mat2str(size(b)));
  end
  if isstruct(a)
    if ~isequal(fieldnames(a), fieldnames(b))
      error('poll_convert_bench: the fields of %s differ', where);
    end
    names = fieldnames(a);
    for k = 1:numel(a)
      for f = 1:numel(names)
        check_same_layout(a(k).(names{f}), b(k).(names{f}), sprintf('%s(%d).%s', where, k, names{f}), values);
      end
    end
  elseif values && ~isequal(a, b)
    error('poll_convert_bench: the values of %s differ', where);
  end
end

% The bound creates the columns of every path of the result: same names, classes and sizes.
function check_bound_columns(bound, reference)
  samples = {};
  devices = fieldnames(reference);
  for d = 1:numel(devices)
    demods = reference.(devices{d}).demods;
    for m = 1:numel(demods)
      samples{end + 1} = rmfield(demods(m).sample, 'time');
    end
  end
  if numel(samples) ~= numel(bound)
    error('poll_convert_bench: the bound has %d paths, the result %d', numel(bound), numel(samples));
  end
  for p = 1:numel(bound)
    check_same_layout(bound(p).sample, samples{p}, sprintf('bound(%d).sample', p), false);
  end
end
