function grids = qvtest_read_grids(h, device)
  % Reads the module until it has finished, at most 30 s, and returns in a cell what each read
  % held under the device's field; the read after the finish collects the last grid.
  grids = {};
  for k = 1:600
    done = qvDAQ('finished', h);
    r = qvDAQ('read', h);
    if isfield(r, device)
      grids{end + 1} = r.(device);
    end
    if done
      break;
    end
    pause(0.05);
  end
end
