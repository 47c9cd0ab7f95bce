% bench_write_results(json_file, rows)
%
% The rows (a cell array of structs) of an Octave benchmark, written in the form of a Google
% Benchmark result file for scripts/bench_ratios.py; each row keeps the load at its own start.
function bench_write_results(json_file, rows)
  results = struct('context', struct('load_avg', rows{1}.load_avg), 'benchmarks', {rows});
  text = jsonencode(results);
  f = fopen(json_file, 'w');
  if f < 0
    error('bench_write_results: cannot write %s', json_file);
  end
  fputs(f, text);
  fclose(f);
end
