% load_avg = bench_load_average()
%
% The machine's load averages over 1, 5 and 15 minutes, as a benchmark row keeps them.
function load_avg = bench_load_average()
  load_avg = sscanf(fileread('/proc/loadavg'), '%f', 3)';
end
