% row = bench_add_ratio(row, name, ratios, cold)
%
% A ratio of a benchmark row of the Octave benchmarks: its median over the rounds under `name`, and
% its min, max and cold figure beside it, under the names scripts/bench_ratios.py reads.
function row = bench_add_ratio(row, name, ratios, cold)
  row.(name) = median(ratios);
  row.([name '_min']) = min(ratios);
  row.([name '_max']) = max(ratios);
  row.([name '_cold']) = cold;
end
