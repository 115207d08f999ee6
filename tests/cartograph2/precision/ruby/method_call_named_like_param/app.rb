def label(x)
  x.to_s
end

def show(label)
  label(label)
end
