% bench_print_ratios(row, names)
%
% One line per ratio of a benchmark row (names: a cell array of its names): median [min .. max]
% over the rounds and the cold figure, as bench_add_ratio stored them.
function bench_print_ratios(row, names)
  for k = 1:numel(names)
    n = names{k};
    printf('  %s = %.3f [%.3f .. %.3f] cold %.3f\n', n, row.(n), row.([n '_min']), row.([n '_max']), row.([n '_cold']));
  end
end
