function varargout = qvDAQ(varargin)
  % Stands in for the front end: appends each call, as a JSON array, to the file named by
  % QV_STUB_CALLS. Complex numbers are written as {"re": ..., "im": ...}.
  args = varargin;
  for k = 1:numel(args)
    if isnumeric(args{k}) && ~isreal(args{k})
      args{k} = struct('re', real(args{k}), 'im', imag(args{k}));
    end
  end
  fid = fopen(getenv('QV_STUB_CALLS'), 'a');
  if fid < 0
    error('qvDAQ stub: cannot open the call record');
  end
  fprintf(fid, '%s\n', jsonencode(args));
  fclose(fid);
  varargout = cell(1, nargout);
end
